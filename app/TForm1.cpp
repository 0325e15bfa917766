#include "app/TForm1.h"

#include "copy/NumberedCopyRun.h"
#include "copy/Reporter.h"
#include "framework/TApplication.h"
#include "framework/THeldInputLoop.h"
#include "panels/DeadlineCall.h"
#include "panels/RegisterPanelClasses.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

// An undo on a thread of its own, shared with it so that a thread left
// waiting on a disk that does not answer keeps what it works with.
struct UndoWork {
    RunUndo undo;
    RunUndo::Outcome outcome;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::function<void()> onEnded;
    bool ended = false;
    std::shared_ptr<void> heldUntilEnd;
};

// The window is busy, as a screen reader sees it, while the work of one scope goes on.
class BusyWhile {
public:
    explicit BusyWhile(TForm& form)
        : m_form(form)
    {
        m_form.SetBusy(true);
    }
    ~BusyWhile() { m_form.SetBusy(false); }

    BusyWhile(const BusyWhile&) = delete;
    BusyWhile& operator=(const BusyWhile&) = delete;

private:
    TForm& m_form;
};

bool isUndoKey(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return key->key() == Qt::Key_Z && modifiers == Qt::ControlModifier;
}

} // namespace

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : TForm(parent)
{
    // The panel kinds live above the framework, so the window makes them
    // known to the reader before its layout is read.
    RegisterPanelClasses();
}

void TForm1::Loaded()
{
    Edit1 = FindControl<TEdit>("Edit1");
    FileListBox1 = FindControl<TFileListBox>("FileListBox1");
    FileListBox2 = FindControl<TFileListBox>("FileListBox2");
    DirectoryListBox1 = FindControl<TDirectoryListBox>("DirectoryListBox1");
    DirectoryListBox2 = FindControl<TDirectoryListBox>("DirectoryListBox2");
    DriveComboBox1 = FindControl<TDriveComboBox>("DriveComboBox1");
    DriveComboBox2 = FindControl<TDriveComboBox>("DriveComboBox2");
    Edit2 = FindControl<TEdit>("Edit2");
    FilterComboBox1 = FindControl<TFilterComboBox>("FilterComboBox1");
    Edit3 = FindControl<TEdit>("Edit3");
    Image3 = FindControl<TImage>("Image3");
    Image1 = FindControl<TImage>("Image1");
    Image2 = FindControl<TImage>("Image2");
    Image4 = FindControl<TImage>("Image4");
    Label1 = FindControl<TLabel>("Label1");
    Label2 = FindControl<TLabel>("Label2");
    Label3 = FindControl<TLabel>("Label3");
    // Every key of the window passes here first, whichever control has the focus.
    QCoreApplication::instance()->installEventFilter(this);
}

// Ctrl+Z undoes the last run unless an edit box has the focus, where it
// undoes the typing. During a run the held-input loop keeps the key back, so
// it comes here once the run is over.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()
        || static_cast<QWidget*>(watched)->window() != this)
        return TForm::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isUndoKey(key) || qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr)
        return TForm::eventFilter(watched, event);
    key->accept();
    if (!key->isAutoRepeat())
        UndoLastRun();
    return true;
}

void TForm1::FormCreate(QObject*)
{
    SetDoubleBuffered(true);
    // The hidden holder keeps the normal look, so a release can bring it back.
    Image2->SetPicture(Image3->Picture());
    DirectoryListBox1->SetDirectory(platform::WindowsPath("C:\\"));
    DirectoryListBox2->SetDirectory(platform::WindowsPath("C:\\"));
}

void TForm1::Image3MouseDown(QObject*, TMouseButton, TShiftState, int, int)
{
    Image3->SetPicture(Image1->Picture());
}

void TForm1::Image3MouseUp(QObject*, TMouseButton, TShiftState, int, int)
{
    Image3->SetPicture(Image2->Picture());
}

// The copies go on on the run's own thread while the window keeps painting
// and answering the window manager; the user's input waits until the run is
// over, so the click returns only then, as if the run had taken this thread.
// Esc or a close request stops the run instead, and the input waiting is dropped.
// A stopped run that has not ended within the loop's grace waits in a call on
// a destination disk that does not answer: it is left to end on its own, and
// that disk counts as a drive that is not ready until it has, so that the
// re-read of its list holds the window no more than the run does.
void TForm1::Image3Click(QObject*)
{
    THeldInputLoop loop;
    // The source as the file list read its names, so that the run copies
    // them only from that very folder.
    NumberedCopyRun run(Edit2->Text(), FileListBox1->Directory(), FileListBox1->Items(), DirectoryListBox2->Directory(),
                        Edit3->Text(), Edit1->Text());
    // The new run takes the place of the last one's undo.
    m_undo = RunUndo();
    ++m_runSerial;
    // A stick may be pulled once the button pops up: its data must be on it by then.
    run.SetDestinationDrive(DirectoryListBox2->Drives().mountOf(DirectoryListBox2->Directory()));
    loop.SetProgress([&run] { return run.CurrentProgress().Fraction(); });
    loop.SetOnStop([&run] { run.RequestStop(); });
    {
        const BusyWhile busy(*this);
        run.Start([&loop] { loop.Quit(); });
        loop.Exec();
        if (!loop.StopRequested() || !run.Abandon(DeadlineCall::MarkStuck(DirectoryListBox2->Directory())))
            run.Wait();
        m_undo = run.TakeUndo();
        FileListBox2->Update();
    }
    TellOutcome(run.Outcome());
}

// On a thread of its own, as a run's copies are, while the window paints
// and holds the input; Esc stops it between two copies, and an undo left
// waiting on a disk that does not answer is given up on as a stopped run is.
void TForm1::UndoLastRun()
{
    if (m_undo.Empty() || THeldInputLoop::Holding())
        return;
    auto work = std::make_shared<UndoWork>();
    work->undo = std::exchange(m_undo, RunUndo());
    const platform::FolderPath destination = work->undo.Destination();
    THeldInputLoop loop;
    loop.SetOnStop([&work] { work->stop.store(true, std::memory_order_relaxed); });
    work->onEnded = [&loop] { loop.Quit(); };
    std::optional<BusyWhile> busy(std::in_place, *this);
    std::thread([work] {
        work->outcome = work->undo.Undo(&work->stop);
        std::shared_ptr<void> held;
        const std::lock_guard lock(work->mutex);
        work->ended = true;
        if (work->onEnded)
            work->onEnded();
        held = std::move(work->heldUntilEnd);
    }).detach();
    loop.Exec();
    bool ended = false;
    {
        const std::lock_guard lock(work->mutex);
        ended = work->ended;
        work->onEnded = nullptr;
        if (!ended)
            work->heldUntilEnd = DeadlineCall::MarkStuck(destination);
    }
    FileListBox2->Update();
    busy.reset();
    if (!ended) {
        Reporter::Line("undo: stopped, the destination's disk does not answer");
        Application->Notify("Копирование отменено не до конца",
                            "Диск назначения не отвечает: копии, до которых отмена не дошла, остались.");
        return;
    }
    Reporter::Line(work->outcome.ReportLine());
    Application->Notify(work->outcome.Summary(), work->outcome.Body());
}

// The window itself stays silent about a run; the desktop is told when a copy
// failed or the run was stopped, when copies were found already there (so
// that a repeated run says what it did not copy again), when its recovery
// record could not be kept, when a long run ended out of sight, and when
// a long run onto a removable disk is over, so that it may be pulled out.
// Failed copies, and a disk that did not take what was written, stay on the
// screen until the person has seen them; the rest goes as the desktop sees fit.
void TForm1::TellOutcome(const RunOutcome& outcome)
{
    const bool longRun = outcome.seconds > LongRunSeconds;
    const bool longUnseen = longRun && !isActiveWindow();
    const bool longOntoRemovable = longRun && outcome.removable.has_value();
    if (outcome.Complete() && outcome.alreadyThere == 0 && !outcome.recordFailed && !longUnseen && !longOntoRemovable)
        return;
    std::vector<TApplication::NotifyAction> actions;
    if (!m_undo.Empty()) {
        // Only while this run is still the last one, and not during another.
        actions.push_back({"Отменить копирование", [this, serial = m_runSerial] {
                               if (serial == m_runSerial)
                                   UndoLastRun();
                           }});
    }
    const bool failed = !outcome.failures.empty() || outcome.mediumRefused || (!outcome.stopped && !outcome.Complete());
    Application->Notify(outcome.Summary(), outcome.Body(), std::move(actions),
                        failed ? TNotification::Urgency::Critical : TNotification::Urgency::Normal);
}
