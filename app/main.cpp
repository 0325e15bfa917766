#include "app/TForm1.h"
#include "copy/NumberedCopyRun.h"
#include "copy/Reporter.h"
#include "framework/TApplication.h"
#include "framework/TWindowSystem.h"
#include "resources/Version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

QString fromTable(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void writeTo(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Qt's messages, the framework's among them, go out in the form of every
// other line on standard error.
void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    Reporter::Line(qFormatLogMessage(type, context, text).toStdString());
}

// Qt's own options for the window system, taken as QGuiApplication takes them
// so that they still reach it. They stay out of the help text.
struct QtGuiOption {
    const char* name;
    bool takesValue;
};
constexpr std::array<QtGuiOption, 14> qtGuiOptions{{
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"display", true},
    {"geometry", true},
    {"style", true},
    {"stylesheet", true},
    {"session", true},
    {"reverse", false},
    {"widgetcount", false},
}};

struct CommandLine {
    // Set when the program ends here: --help, --version or a bad option.
    std::optional<int> exitCode;
    // The X display that -display names, if any.
    QString display;
    // Whether -platform chose Qt's window-system plugin.
    bool platformGiven = false;
};

// Reads the command line before any window-system connection is made, so that
// --help and --version also work on a terminal without a display. The texts of
// the parser itself come from Qt's Russian translation.
CommandLine readCommandLine(int& argc, char** argv)
{
    // Without arguments there is nothing to read, and no reason to pay for an
    // application object of its own.
    if (argc <= 1)
        return {};
    QCoreApplication core(argc, argv);
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Тарвек копирует файлы из одной папки в другую под новыми номерными именами.\n"
                       "Окно программы открывается, когда параметры не заданы.\n"
                       "В окне Ctrl+Enter запускает копирование, Esc останавливает его, Ctrl+Z вне полей\n"
                       "ввода отменяет последнее копирование (то же делает действие уведомления\n"
                       "«Отменить копирование»): удаляются только его копии, не изменённые с тех пор."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Показать эту справку и выйти."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Показать версию программы и выйти."));
    parser.addOption(help);
    parser.addOption(version);
    for (const QtGuiOption& qtOption : qtGuiOptions) {
        QCommandLineOption option(QString::fromLatin1(qtOption.name));
        if (qtOption.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    if (!parser.parse(QCoreApplication::arguments())) {
        Reporter::Line(parser.errorText().toStdString());
        writeTo(stderr, QLatin1Char('\n') + parser.helpText());
        result.exitCode = 2;
    } else if (parser.isSet(help)) {
        writeTo(stdout, parser.helpText());
        result.exitCode = 0;
    } else if (parser.isSet(version)) {
        writeTo(
            stdout,
            QStringLiteral("%1 %2\n").arg(fromTable(VersionInfo::ProductName), fromTable(VersionInfo::FileVersion)));
        result.exitCode = 0;
    } else {
        result.display = parser.value(QStringLiteral("display"));
        result.platformGiven = parser.isSet(QStringLiteral("platform"));
    }
    return result;
}

// Picks the window system where the user chose none: on a Wayland session
// with XWayland the window goes to X, where it stands at its place and the
// compositor draws its frame.
void choosePlatform(const CommandLine& commandLine)
{
    TWindowSystem::Session session;
    session.platformVariable = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    session.platformOption = commandLine.platformGiven;
    session.xDisplay = !commandLine.display.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY");
    session.waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString platform = TWindowSystem::PlatformFor(session);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.toLatin1());
}

// While the window system starts, Qt's messages are held back. When the X
// display cannot be opened, Qt ends with a fatal message that advises
// reinstalling; this guard replaces that and the lines before it with one line
// that names the display, and ends with exit code 1. Any other fatal message
// goes out as Qt wrote it, with the held lines first. When the start succeeds,
// the held lines go out unchanged.
class DisplayGuard {
public:
    explicit DisplayGuard(const QString& displayOption)
    {
        s_display = displayOption.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayOption;
        s_previous = qInstallMessageHandler(&DisplayGuard::handle);
    }

    ~DisplayGuard()
    {
        qInstallMessageHandler(s_previous);
        const std::lock_guard lock(s_mutex);
        for (const Held& message : s_held)
            s_previous(message.type, context(message), message.text);
        s_held.clear();
    }

    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static QMessageLogContext context(const Held& message)
    {
        return QMessageLogContext(nullptr, 0, nullptr, message.category.constData());
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Threads Qt starts on the way may log as well.
        const std::lock_guard lock(s_mutex);
        const QByteArray category(context.category != nullptr ? context.category : "default");
        if (type != QtFatalMsg) {
            s_held.push_back({type, category, text});
            return;
        }
        for (const Held& message : s_held) {
            if (message.category == "qt.qpa.xcb"
                && message.text.startsWith(QLatin1String("could not connect to display"))) {
                if (s_display.isEmpty())
                    Reporter::Line("не удалось открыть дисплей: переменная DISPLAY не задана");
                else
                    Reporter::Line("не удалось открыть дисплей «" + s_display.toStdString() + "»");
                // Qt is half-way through its start: leave without running its clean-up.
                std::_Exit(1);
            }
        }
        for (const Held& message : s_held)
            s_previous(message.type, DisplayGuard::context(message), message.text);
        s_held.clear();
        s_previous(type, context, text);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QString s_display;
    static inline std::vector<Held> s_held;
    static inline std::mutex s_mutex;
};

// How long the process's end waits for runs to stop, abandoned ones too, so
// that a slow disk can still have the copy in progress removed by its run; a
// run whose thread is blocked on a disk that does not answer holds the end up
// no longer. With the held-input loop's grace it keeps a close within half a
// second.
constexpr std::chrono::milliseconds endWait(100);

// Stops every run; when a thread of one still runs after the wait, the
// process ends at once with status, without the destructors of the objects
// that thread may be using. The copy it was writing stays listed in the
// recovery record for the next clean-up.
void stopRunsOrEnd(int status)
{
    if (!NumberedCopyRun::StopEveryRun(endWait))
        ::_exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(writeQtMessage);
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;

    // Qt ends the process with exit(1) when the X connection closes; a copy in
    // progress then stops as on any other ending, before the process goes.
    std::atexit([] { stopRunsOrEnd(EXIT_FAILURE); });

    choosePlatform(commandLine);
    std::optional<DisplayGuard> guard(std::in_place, commandLine.display);
    TApplication application(argc, argv);
    guard.reset();
    // What a run killed earlier left half-made; on a thread of its own, since
    // a disk it names may be slow or stalled. Started once the environment
    // is settled, for the thread reads it.
    std::thread(NumberedCopyRun::RemoveLeftovers).detach();
    QCoreApplication::setApplicationVersion(fromTable(VersionInfo::FileVersion));

    Application->SetTitle("Тарвек");
    try {
        Application->CreateForm(Form1);
    } catch (const std::exception& error) {
        // Only a layout that does not fit the window's code gets here.
        Reporter::Line(error.what());
        return 1;
    }
    const int status = Application->Run();
    stopRunsOrEnd(status);
    return status;
}
