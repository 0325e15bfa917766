#include "framework/TApplication.h"

#include "framework/PngImage.h"
#include "framework/TAccessibility.h"
#include "framework/TDispatch.h"
#include "framework/TForm.h"
#include "framework/THeldInputLoop.h"
#include "framework/THintManager.h"
#include "framework/THintWindow.h"
#include "framework/TNotification.h"
#include "framework/TQtTranslation.h"
#include "framework/TSignalWatcher.h"
#include "framework/TWindowSystem.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>
#include <utility>

TApplication* Application = nullptr;

namespace {

// The error box's text: the message, and a full stop after it when its last
// character sorts after ".".
QString errorText(const std::string& message)
{
    QString text = QString::fromStdString(message);
    if (text.isEmpty())
        return text;
    char32_t last = text.back().unicode();
    if (text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate())
        last = QChar::surrogateToUcs4(text.at(text.size() - 2), text.back());
    if (last > U'.')
        text += QLatin1Char('.');
    return text;
}

// The program's icon, decoded without Qt's image plugins, whose first use
// would be looked through at start-up.
QIcon programIcon()
{
    const QString path = QStringLiteral(":/framework/MAINICON.png");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QIcon(path);
    try {
        return QIcon(QPixmap::fromImage(PngImage::decode(file.readAll())));
    } catch (const std::runtime_error&) {
        // The resource is built in; should it ever be of another kind, Qt reads it.
        return QIcon(path);
    }
}

} // namespace

TApplication::TApplication()
{
    if (QApplication::instance() == nullptr)
        throw std::logic_error("TApplication needs a QApplication");
    initialize();
}

TApplication::TApplication(int& argc, char** argv)
{
    if (QApplication::instance() == nullptr)
        m_ownApplication = std::make_unique<QApplication>(argc, argv);
    initialize();
    m_signals = std::make_unique<TSignalWatcher>();
    connect(m_signals.get(), &TSignalWatcher::Received, this, &TApplication::endSession);
}

TApplication::~TApplication()
{
    m_signals.reset();
    m_forms.clear();
    m_mainForm = nullptr;
    if (m_hints != nullptr)
        QApplication::instance()->removeEventFilter(m_hints.get());
    m_hints.reset();
    if (Application == this) {
        TDispatch::SetReporter(nullptr);
        Application = nullptr;
    }
}

void TApplication::initialize()
{
    if (Application != nullptr)
        throw std::logic_error("only one TApplication may exist at a time");
    Application = this;
    TDispatch::SetReporter([this](const std::string& message) { ShowMessageBox(message); });
    // Without the file Qt's texts stay in English; nothing else depends on it.
    m_qtTranslation = std::make_unique<TQtTranslation>();
    m_qtTranslation->Load(TQtTranslation::DefaultFolder());
    TAccessibility::Install();
    m_title = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
    SetIcon(programIcon());
    m_hints = std::make_unique<THintManager>();
    QApplication::instance()->installEventFilter(m_hints.get());
}

void TApplication::SetTitle(const std::string& title)
{
    if (m_title == title)
        return;
    m_title = title;
}

void TApplication::SetIcon(const QIcon& icon)
{
    if (m_icon.cacheKey() == icon.cacheKey())
        return;
    m_icon = icon;
    QApplication::setWindowIcon(icon);
}

void TApplication::adoptForm(TForm* form)
{
    m_forms.emplace_back(form);
    if (m_mainForm == nullptr) {
        m_mainForm = form;
        // Closing the main form ends the message loop, Run's too.
        connect(form, &TForm::Closed, this, [] { QCoreApplication::exit(0); });
    }
    form->Create();
}

int TApplication::Run()
{
    if (m_mainForm != nullptr && !m_mainForm->isVisible())
        m_mainForm->show();
    QApplication::exec();
    return 0;
}

void TApplication::ShowException(const std::exception& e)
{
    ShowMessageBox(e.what());
}

void TApplication::ShowMessageBox(const std::string& message)
{
    CancelHint();
    // On Wayland a box without a parent is a window of its own that the
    // compositor places anywhere; as the main form's child it stays over it.
    QWidget* owner
        = TWindowSystem::IsWayland() && m_mainForm != nullptr && m_mainForm->isVisible() ? m_mainForm : nullptr;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(m_title), errorText(message), QMessageBox::Ok, owner);
    // A message may hold a file name or typed text; none of it is markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    TWindowSystem::KeepNormalState(&box);
    // Mapping the box anew ends exec() while the box stays up: then it waits again.
    int remaps = 0;
    do {
        remaps = TWindowSystem::Remaps(&box);
        box.exec();
    } while (box.isVisible() && TWindowSystem::Remaps(&box) != remaps);
}

void TApplication::Notify(const std::string& summary, const std::string& body, std::vector<NotifyAction> actions,
                          TNotification::Urgency urgency)
{
    if (m_notification == nullptr) {
        m_notification = std::make_unique<TNotification>(QString::fromStdString(m_title), QStringLiteral("tarvek"),
                                                         QStringLiteral("tarvek"));
        connect(m_notification.get(), &TNotification::ActionInvoked, this, [this](const QString& key) {
            bool known = false;
            const qsizetype index = key.toLongLong(&known);
            if (!known || index < 0 || index >= static_cast<qsizetype>(m_notifyActions.size()))
                return;
            // Once: the notification is gone with its choice.
            const std::function<void()> chosen = std::exchange(m_notifyActions[index].onChosen, nullptr);
            if (chosen)
                chosen();
        });
    }
    m_notifyActions = std::move(actions);
    QList<TNotification::Action> shown;
    for (std::size_t i = 0; i < m_notifyActions.size(); ++i)
        shown.append({QString::number(i), QString::fromStdString(m_notifyActions[i].label)});
    m_notification->Show(QString::fromStdString(summary), QString::fromStdString(body), shown, urgency);
}

// The end comes once the work in progress has stopped, or its loop's grace
// is over, and its caller has finished what it does after the loop, from the
// outer event loop. It is the loop that takes the stop that is waited for,
// not a folder call's loop inside it; with no work to stop the end comes at once.
void TApplication::endSession(int signal)
{
    THeldInputLoop* active = THeldInputLoop::Active();
    THeldInputLoop* loop = active != nullptr ? active->Taker() : nullptr;
    if (loop == nullptr || !loop->HasStopHandler())
        TSignalWatcher::EndBy(signal);
    connect(
        loop, &THeldInputLoop::Finished, this,
        [signal] { QTimer::singleShot(0, [signal] { TSignalWatcher::EndBy(signal); }); }, Qt::SingleShotConnection);
    loop->RequestStop();
}

int TApplication::HintPause() const
{
    return m_hints->HintPause();
}

void TApplication::SetHintPause(int milliseconds)
{
    m_hints->SetHintPause(milliseconds);
}

int TApplication::HintShortPause() const
{
    return m_hints->HintShortPause();
}

void TApplication::SetHintShortPause(int milliseconds)
{
    m_hints->SetHintShortPause(milliseconds);
}

int TApplication::HintHidePause() const
{
    return m_hints->HintHidePause();
}

void TApplication::SetHintHidePause(int milliseconds)
{
    m_hints->SetHintHidePause(milliseconds);
}

bool TApplication::ShowHint() const
{
    return m_hints->ShowHint();
}

void TApplication::SetShowHint(bool showHint)
{
    m_hints->SetShowHint(showHint);
}

THintWindow* TApplication::HintWindow() const
{
    return m_hints->Window();
}

void TApplication::CancelHint()
{
    m_hints->CancelHint();
}
