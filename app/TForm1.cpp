#include "app/TForm1.h"

#include "copy/NumberedCopyRun.h"
#include "framework/TApplication.h"
#include "framework/THeldInputLoop.h"
#include "panels/DeadlineCall.h"
#include "panels/RegisterPanelClasses.h"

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
    NumberedCopyRun run(Edit2->Text(), DirectoryListBox1->Directory(), FileListBox1->Items(),
                        DirectoryListBox2->Directory(), Edit3->Text(), Edit1->Text());
    // A stick may be pulled once the button pops up: its data must be on it by then.
    run.SetDestinationDrive(DirectoryListBox2->Drives().mountOf(DirectoryListBox2->Directory()));
    loop.SetProgress([&run] { return run.CurrentProgress().Fraction(); });
    loop.SetOnStop([&run] { run.RequestStop(); });
    run.Start([&loop] { loop.Quit(); });
    loop.Exec();
    if (!loop.StopRequested() || !run.Abandon(DeadlineCall::MarkStuck(DirectoryListBox2->Directory())))
        run.Wait();
    FileListBox2->Update();
    TellOutcome(run.Outcome());
}

// The window itself stays silent about a run; the desktop is told when a copy
// failed or the run was stopped, when its recovery record could not be kept,
// when a long run ended out of sight, and when
// a long run onto a removable disk is over, so that it may be pulled out.
void TForm1::TellOutcome(const RunOutcome& outcome)
{
    const bool longRun = outcome.seconds > LongRunSeconds;
    const bool longUnseen = longRun && !isActiveWindow();
    const bool longOntoRemovable = longRun && outcome.removable.has_value();
    if (outcome.Complete() && !outcome.recordFailed && !longUnseen && !longOntoRemovable)
        return;
    Application->Notify(outcome.Summary(), outcome.Body());
}
