#include "PanelFixture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using platform::FolderPath;

namespace {

constexpr const char* mountPoint = "/mnt/tarvek-fat";

// A FAT file system through fusefat, its server a child of the test so that
// it can be stopped (SIGSTOP): every request to the mount then waits, as on a
// network share that has gone quiet.
class FatServer {
public:
    FatServer(const FatServer&) = delete;
    FatServer& operator=(const FatServer&) = delete;
    explicit FatServer(std::string image)
        : m_image(std::move(image))
    {
    }
    ~FatServer() { stop(); }

    std::string start()
    {
        std::vector<std::string> arguments{"fusefat", "-f", "-o", "rw+", m_image, mountPoint};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return "cannot start fusefat";
        struct stat parent { };
        ::stat("/mnt", &parent);
        QElapsedTimer clock;
        clock.start();
        for (struct stat status{}; ::stat(mountPoint, &status) != 0 || status.st_dev == parent.st_dev;) {
            if (clock.elapsed() > 10000 || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return "fusefat cannot mount the image (needs /dev/fuse)";
            }
            QTest::qWait(20);
        }
        return {};
    }

    void hold() const { ::kill(m_pid, SIGSTOP); }
    void release() const { ::kill(m_pid, SIGCONT); }

    void stop()
    {
        if (m_pid == 0)
            return;
        release();
        if (::umount2(mountPoint, 0) != 0)
            ::umount2(mountPoint, MNT_DETACH);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    std::string m_image;
    pid_t m_pid = 0;
};

std::string prepare(const TestDir& dir, FatServer& server)
{
    if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
        return refused;
    // The machine's own drives are hidden, so the FAT disk is the only one below /mnt.
    if (::mount("tmpfs", "/mnt", "tmpfs", 0, "size=64k") != 0 || ::mkdir(mountPoint, 0755) != 0)
        return "cannot hide the machine's drives under a tmpfs";
    const std::string image = dir.pathOf("fat.img");
    TestDir::writeFile(image, "");
    if (::truncate(image.c_str(), off_t(32) << 20) != 0 || !ScratchVolume::run({"mkfs.vfat", image}))
        return "mkfs.vfat (dosfstools) cannot make a file system here";
    if (const auto refused = server.start(); !refused.empty())
        return refused;
    // Made through a first mount, then mounted afresh, so that nothing of the
    // disk sits in the kernel's caches and every look at it asks the server.
    if (::mkdir("/mnt/tarvek-fat/sub", 0755) != 0)
        return "cannot make a folder on the FAT disk";
    TestDir::writeFile("/mnt/tarvek-fat/sub/in-sub.jpg", "x");
    server.stop();
    return server.start();
}

int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// The longest time the event loop went without running a 10 ms timer.
class LoopWatch {
public:
    LoopWatch()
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

[[gnu::noinline]] ChildVerdict failedAt(const std::string& message, int line)
{
    return ChildProcess::fail(message + " (line " + std::to_string(line) + ")");
}

#define CHILD_CHECK(condition, message)                                                                                \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            return failedAt(message, __LINE__);                                                                        \
    } while (false)

} // namespace

// A disk whose server has stopped answering, tried from the destination
// panel as a user would: the window goes on meanwhile, the place counts as a
// drive that is not ready, a second try waits for nothing and starts no
// thread, and once the server goes on the folder can be entered.
class TestStalledDisk : public QObject {
    Q_OBJECT

private slots:
    void stalledDiskIsNotReady_data()
    {
        QTest::addColumn<bool>("byDrive");
        QTest::newRow("entering a folder on it") << false;
        QTest::newRow("choosing its drive") << true;
    }
    void stalledDiskIsNotReady()
    {
        QFETCH(bool, byDrive);
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&] {
            FatServer server(dir.pathOf("fat.img"));
            if (const auto refused = prepare(dir, server); !refused.empty())
                return ChildProcess::skip(refused);
            if (::chdir("/") != 0)
                return ChildProcess::fail("chdir /");
            Panels panels;
            panels.enterDriveC();
            const platform::Drive* fat = nullptr;
            QTest::qWaitFor(
                [&] {
                    fat = nullptr;
                    for (const platform::Drive& drive : panels.DirectoryListBox2->Drives().drives())
                        fat = drive.mountPoint == mountPoint ? &drive : fat;
                    return fat != nullptr;
                },
                10000);
            CHILD_CHECK(fat != nullptr, "the FAT disk got no letter");
            const char letter = fat->letter;
            const auto tryIt = [&] {
                if (byDrive)
                    panels.DriveComboBox2->SetDrive(letter);
                else
                    panels.DirectoryListBox2->SetDirectory(FolderPath("/mnt/tarvek-fat/sub"));
            };
            const auto stayedOnC = [&] {
                return panels.DirectoryListBox2->Directory() == FolderPath("/") && panels.DriveComboBox2->Drive() == 'C'
                    && panels.FileListBox2->Directory() == FolderPath("/");
            };

            server.hold();
            QTest::qWaitFor([] { return threadCount() == 1; }, 2000);
            const int threadsBefore = threadCount();
            QElapsedTimer clock;
            clock.start();
            {
                const LoopWatch watch;
                tryIt();
                CHILD_CHECK(watch.longest() < 250,
                            "the event loop stood still for " + std::to_string(watch.longest()) + " ms");
            }
            const qint64 firstTry = clock.restart();
            CHILD_CHECK(firstTry >= 1900 && firstTry < 4000, "the first try took " + std::to_string(firstTry) + " ms");
            CHILD_CHECK(stayedOnC(), "the panel left its folder for the stalled disk");

            tryIt();
            tryIt();
            const qint64 laterTries = clock.elapsed();
            CHILD_CHECK(laterTries < 500, "two more tries took " + std::to_string(laterTries) + " ms");
            // Workers that have returned take a moment to end; the stuck one stays.
            QTest::qWaitFor([&] { return threadCount() <= threadsBefore + 1; }, 2000);
            CHILD_CHECK(threadCount() == threadsBefore + 1,
                        "threads grew from " + std::to_string(threadsBefore) + " to " + std::to_string(threadCount()));
            CHILD_CHECK(stayedOnC(), "a later try moved the panel");

            server.release();
            CHILD_CHECK(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 10000),
                        "the stuck call did not end once the server went on");
            tryIt();
            if (byDrive) {
                CHILD_CHECK(panels.DirectoryListBox2->Directory() == FolderPath(mountPoint),
                            "the drive was not entered");
                CHILD_CHECK(panels.DriveComboBox2->Drive() == letter, "the selector does not show the drive");
                CHILD_CHECK(panels.DirectoryListBox2->ItemText(1) == "sub", "the drive's folder is not listed");
            } else {
                CHILD_CHECK(panels.DirectoryListBox2->Directory() == FolderPath("/mnt/tarvek-fat/sub"),
                            "the folder was not entered");
                CHILD_CHECK(namesOf(*panels.FileListBox2) == QStringList({"in-sub.jpg"}),
                            "the folder's files are not listed");
            }
            char here[16] = {};
            CHILD_CHECK(::getcwd(here, sizeof here) != nullptr && std::string(here) == "/",
                        "the process was left in another folder");
            return ChildProcess::pass();
        }));
    }
};

QTEST_MAIN(TestStalledDisk)
#include "tst_stalleddisk.moc"
