// Times re-reading a folder of 100,000 files into a file list (listing,
// matching, sorting, the rows laid out and the visible ones painted) against
// `ls -1` of the same folder in C.UTF-8, in the same run, and prints the ratio ours / ls
// and the memory the list keeps for those names. Then it enters that folder
// through a folder list and reads it again, as the window does, and prints the
// longest time a 10 ms timer of the window's thread had to wait meanwhile.

#include "panels/TDirectoryListBox.h"
#include "panels/TFileListBox.h"
#include "tests/support/TestDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int fileCount = 100000;
constexpr int repetitions = 7;
constexpr double ratioLimit = 1.0;
constexpr double memoryLimitMiB = 40.0;
constexpr int pingRounds = 5;
constexpr qint64 pingLimitMs = 50;

// Names as cameras, phones and people leave them: Latin and Cyrillic mixed,
// ё among the letters, digit runs at the end and inside.
std::string nameOf(int i)
{
    const std::string number = std::to_string(i);
    const std::string padded = std::string(6 - std::min<size_t>(6, number.size()), '0') + number;
    switch (i % 8) {
    case 0:
        return "IMG_" + padded + ".JPG";
    case 1:
        return "Фото " + number + ".jpg";
    case 2:
        return "DSC" + padded + ".jpeg";
    case 3:
        return "Снимок экрана от 2024-05-17 " + number + ".png";
    case 4:
        return "Ёлка у Семёновых, " + number + " кадр.JPG";
    case 5:
        return "report_2007_" + number + " (copy).Txt";
    case 6:
        return "ежик в тумане " + number + ".bmp";
    default:
        return "Летний отпуск, день " + number + ".jpg";
    }
}

void makeFiles(const TestDir& dir)
{
    for (int i = 0; i < fileCount; ++i) {
        const std::string path = dir.pathOf(nameOf(i));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            throw std::runtime_error("cannot make " + path);
    }
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reference lists the folder in C.UTF-8, the one UTF-8 locale that every
// machine has; there ls sorts by code point, cheaper than any collation.
constexpr const char* lsLocale = "C.UTF-8";

std::vector<std::string> lsEnvironment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        if (!text.starts_with("LC_") && !text.starts_with("LANG=") && !text.starts_with("LANGUAGE="))
            variables.emplace_back(text);
    }
    variables.push_back(std::string("LC_ALL=") + lsLocale);
    return variables;
}

double timeLs(const std::string& folder)
{
    static std::vector<std::string> variables = lsEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "ls";
    std::string option = "-1";
    std::string path = folder;
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "ls", &actions, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("cannot start ls");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for ls");
    }
    const double seconds = secondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ls failed");
    return seconds;
}

double timeOurs(TFileListBox& list, QListView& view)
{
    const auto start = Clock::now();
    list.Update();
    view.doItemsLayout();
    list.repaint();
    return secondsSince(start);
}

// The longest wait of a timer that fires every 10 ms, as a window manager's
// ping would wait for the window's thread, counted up to now.
class PingWatch {
public:
    PingWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    qint64 longest() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Runs step with the timer going, then lets the window paint what it changed.
qint64 worstPing(const std::function<void()>& step, QWidget& window)
{
    const PingWatch watch;
    step();
    window.repaint();
    QApplication::processEvents();
    return watch.longest();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    TestDir dir;
    std::printf("making %d files in %s ...\n", fileCount, dir.path().c_str());
    makeFiles(dir);

    TestDir empty;
    TFileListBox list;
    list.SetDirectory(platform::FolderPath(empty.path()));
    list.resize(169, 161);
    list.show();
    QApplication::processEvents();
    QListView& view = *list.findChild<QListView*>();

    const size_t before = mallinfo2().uordblks;
    list.SetDirectory(platform::FolderPath(dir.path()));
    view.doItemsLayout();
    list.repaint();
    const size_t after = mallinfo2().uordblks;
    if (list.Count() != fileCount) {
        std::fprintf(stderr, "listed %d files of %d\n", list.Count(), fileCount);
        return 1;
    }
    timeLs(dir.path());

    std::vector<double> ours;
    std::vector<double> ls;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(timeOurs(list, view));
        ls.push_back(timeLs(dir.path()));
    }
    const double oursSeconds = median(ours);
    const double lsSeconds = median(ls);
    const double ratio = oursSeconds / lsSeconds;
    const double memoryMiB = static_cast<double>(after > before ? after - before : 0) / (1024.0 * 1024.0);

    std::printf("file list, %d files: %.1f ms (median of %d)\n", fileCount, oursSeconds * 1000, repetitions);
    std::printf("ls -1, same folder:   %.1f ms (median of %d, LC_ALL=%s)\n", lsSeconds * 1000, repetitions, lsLocale);
    std::printf("ratio ours / ls:      %.2f (limit %.1f)\n", ratio, ratioLimit);
    std::printf("memory the list keeps: %.1f MiB (limit %.0f)\n", memoryMiB, memoryLimitMiB);

    // The folder entered from an empty one and then read again, as after a
    // run into it, through a folder list and its file list as the window has them.
    QWidget window;
    window.resize(400, 400);
    auto* files = new TFileListBox(&window);
    files->SetBounds(0, 200, 169, 161);
    auto* folders = new TDirectoryListBox(&window);
    folders->SetBounds(0, 0, 169, 161);
    folders->SetFileList(files);
    folders->SetDirectory(platform::FolderPath(empty.path()));
    window.show();
    QApplication::processEvents();
    qint64 worstEntering = 0;
    qint64 worstRereading = 0;
    for (int i = 0; i < pingRounds; ++i) {
        worstEntering = std::max(worstEntering,
                                 worstPing([&] { folders->SetDirectory(platform::FolderPath(dir.path())); }, window));
        if (files->Count() != fileCount) {
            std::fprintf(stderr, "entered, the file list shows %d files of %d\n", files->Count(), fileCount);
            return 1;
        }
        worstRereading = std::max(worstRereading, worstPing([&] { files->Update(); }, window));
        folders->SetDirectory(platform::FolderPath(empty.path()));
        QApplication::processEvents();
    }
    if (files->Count() != 0 || folders->Directory() != platform::FolderPath(empty.path())) {
        std::fprintf(stderr, "the folder list did not go back to the empty folder\n");
        return 1;
    }
    std::printf("worst ping entering:  %lld ms (of %d rounds, limit %lld)\n", static_cast<long long>(worstEntering),
                pingRounds, static_cast<long long>(pingLimitMs));
    std::printf("worst ping re-reading: %lld ms (of %d rounds, limit %lld)\n", static_cast<long long>(worstRereading),
                pingRounds, static_cast<long long>(pingLimitMs));

    const bool within = ratio <= ratioLimit && memoryMiB <= memoryLimitMiB && worstEntering <= pingLimitMs
        && worstRereading <= pingLimitMs;
    std::printf("%s\n", within ? "within the limits" : "OVER THE LIMITS");
    return within ? 0 : 1;
}
