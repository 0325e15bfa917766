#include "PanelFixture.h"

#include "platform/CurrentFolder.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/StopAndWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using platform::FolderPath;

namespace {

constexpr const char* mountPoint = "/mnt/tarvek-fat";
// Set once the test runs in a mount namespace of its own.
constexpr const char* privateMountsVariable = "TARVEK_TEST_PRIVATE_MOUNTS";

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

    // Empty once every thread of the server has stopped, else what went wrong.
    std::string hold() const { return stopAndWait(m_pid); }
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

bool listsFatDisk(const platform::DriveTable& table)
{
    return std::any_of(table.drives().begin(), table.drives().end(),
                       [](const platform::Drive& drive) { return drive.mountPoint == mountPoint; });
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

} // namespace

// A disk whose server has stopped answering, tried from the destination
// panel as a user would: the window goes on meanwhile, the place counts as a
// drive that is not ready, a second try waits for nothing and starts no
// thread, and once the server goes on the folder can be entered.
class TestStalledDisk : public QObject {
    Q_OBJECT

private slots:
    // The test process has mounts of its own (main re-runs it under
    // unshare), so that no fork is needed to start the panels' threads. The
    // machine's drives are hidden under a tmpfs, and the FAT disk's folder
    // and file are made through a first mount.
    void initTestCase()
    {
        if (std::getenv(privateMountsVariable) == nullptr)
            QSKIP("needs root, to mount file systems in a mount namespace of its own");
        QVERIFY(::mount("tmpfs", "/mnt", "tmpfs", 0, "size=64k") == 0);
        QVERIFY(::mkdir(mountPoint, 0755) == 0);
        const std::string image = m_dir.pathOf("fat.img");
        TestDir::writeFile(image, "");
        QVERIFY(::truncate(image.c_str(), off_t(32) << 20) == 0);
        if (!ScratchVolume::run({"mkfs.vfat", image}))
            QSKIP("mkfs.vfat (dosfstools) cannot make a file system here");
        FatServer server(image);
        if (const auto refused = server.start(); !refused.empty())
            QSKIP(refused.c_str());
        QVERIFY(::mkdir("/mnt/tarvek-fat/sub", 0755) == 0);
        TestDir::writeFile("/mnt/tarvek-fat/sub/in-sub.jpg", "x");
        m_threads = threadCount();
    }

    void stalledDiskIsNotReady_data()
    {
        QTest::addColumn<bool>("byDrive");
        QTest::newRow("entering a folder on it") << false;
        QTest::newRow("choosing its drive") << true;
    }
    void stalledDiskIsNotReady()
    {
        QFETCH(bool, byDrive);
        // The drive table follows the mounts as their events come: the mount
        // made before this row must be gone from it before this row's own
        // appears, or a slow run would find and try the one about to go.
        QVERIFY2(QTest::qWaitFor([] { return !listsFatDisk(LiveDriveTable::system().Table()); }, 10000),
                 "the drive table still lists the last mount");
        // Mounted afresh, so that nothing of the disk sits in the kernel's
        // caches and every look at it asks the server.
        FatServer server(m_dir.pathOf("fat.img"));
        if (const auto refused = server.start(); !refused.empty())
            QSKIP(refused.c_str());
        FolderPath started;
        QVERIFY(platform::CurrentFolder::read(started).ok());
        Panels panels;
        panels.enterDriveC();
        const platform::Drive* fat = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                fat = nullptr;
                for (const platform::Drive& drive : panels.DirectoryListBox2->Drives().drives())
                    fat = drive.mountPoint == mountPoint ? &drive : fat;
                return fat != nullptr;
            },
            10000);
        QVERIFY2(fat != nullptr, "the FAT disk got no letter");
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
        const auto where = [&] {
            const char drive = panels.DriveComboBox2->Drive();
            return QString("the folder list is on '%1', the drive selector on %2, the file list on '%3'")
                .arg(QString::fromStdString(panels.DirectoryListBox2->Directory().native()))
                .arg(drive == '\0' ? QString("no drive") : QString(QChar(drive)))
                .arg(QString::fromStdString(panels.FileListBox2->Directory().native()));
        };

        if (const std::string refused = holdOnceIdle(server); !refused.empty())
            QFAIL(refused.c_str());
        const int threadsBefore = threadCount();
        QElapsedTimer clock;
        clock.start();
        {
            const LoopWatch watch;
            tryIt();
            QVERIFY2(watch.longest() < 250,
                     qPrintable(QString("the event loop stood still for %1 ms; ").arg(watch.longest()) + where()));
        }
        const qint64 firstTry = clock.restart();
        QVERIFY2(firstTry >= 1900 && firstTry < 4000,
                 qPrintable(QString("the first try took %1 ms; ").arg(firstTry) + where()));
        QVERIFY2(stayedOnC(), qPrintable("the panel left its folder for the stalled disk: " + where()));

        tryIt();
        tryIt();
        const qint64 laterTries = clock.elapsed();
        QVERIFY2(laterTries < 500, qPrintable(QString("two more tries took %1 ms; ").arg(laterTries) + where()));
        (void)QTest::qWaitFor([&] { return threadCount() <= threadsBefore + 1; }, 2000);
        QVERIFY2(
            threadCount() == threadsBefore + 1,
            qPrintable(QString("%1 threads ran after the tries, %2 before them; ").arg(threadCount()).arg(threadsBefore)
                       + where()));
        QVERIFY2(stayedOnC(), qPrintable("a later try moved the panel: " + where()));

        server.release();
        QVERIFY2(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 10000),
                 qPrintable("the stuck call did not end once the server went on; " + where()));
        tryIt();
        if (byDrive) {
            QCOMPARE(panels.DirectoryListBox2->Directory(), FolderPath(mountPoint));
            QCOMPARE(panels.DriveComboBox2->Drive(), letter);
            QCOMPARE(QString::fromStdString(panels.DirectoryListBox2->ItemText(1)), QString("sub"));
        } else {
            QCOMPARE(panels.DirectoryListBox2->Directory(), FolderPath("/mnt/tarvek-fat/sub"));
            QCOMPARE(namesOf(*panels.FileListBox2), QStringList({"in-sub.jpg"}));
        }
        FolderPath process;
        QVERIFY(platform::CurrentFolder::read(process).ok());
        QVERIFY2(process == started, "the process was moved to another folder");
        panels.enterDriveC();
    }

    // A folder that answers every look but whose listing stalls: it holds a
    // link onto the stopped disk, which the listing has to follow to tell a
    // file from a folder. The look for the folder is answered, so only
    // counting the reading against the same deadline keeps the panel from
    // entering it and showing it empty.
    void folderWhoseListingStallsIsNotReady()
    {
        QVERIFY2(QTest::qWaitFor([] { return !listsFatDisk(LiveDriveTable::system().Table()); }, 10000),
                 "the drive table still lists the last mount");
        // Mounted afresh: the kernel has never looked the linked folder up.
        FatServer server(m_dir.pathOf("fat.img"));
        if (const auto refused = server.start(); !refused.empty())
            QSKIP(refused.c_str());
        const FolderPath links("/mnt/links");
        QVERIFY(::mkdir(links.native().c_str(), 0755) == 0 || errno == EEXIST);
        QVERIFY(::symlink("/mnt/tarvek-fat/sub", links.join("to-fat").c_str()) == 0 || errno == EEXIST);
        Panels panels;
        // The new mount is in the panel's table before the server stops, so
        // that its arrival is not followed in the middle of a try.
        QVERIFY2(QTest::qWaitFor([&] { return listsFatDisk(panels.DirectoryListBox2->Drives()); }, 10000),
                 "the drive table does not list the new mount");
        panels.enterDriveC();
        const auto rows = [&] {
            QStringList texts;
            for (int i = 0; i < panels.DirectoryListBox2->Count(); ++i)
                texts << QString::fromStdString(panels.DirectoryListBox2->ItemText(i));
            return texts;
        };
        const QStringList rowsOnC = rows();
        const auto stayedOnC = [&] {
            return panels.DirectoryListBox2->Directory() == FolderPath("/")
                && panels.FileListBox2->Directory() == FolderPath("/") && rows() == rowsOnC;
        };
        const auto where = [&] {
            return QString("the folder list is on '%1' with the rows %2, the file list on '%3'")
                .arg(QString::fromStdString(panels.DirectoryListBox2->Directory().native()), rows().join(", "),
                     QString::fromStdString(panels.FileListBox2->Directory().native()));
        };

        if (const std::string refused = holdOnceIdle(server); !refused.empty())
            QFAIL(refused.c_str());
        const int threadsBefore = threadCount();
        QElapsedTimer clock;
        clock.start();
        {
            const LoopWatch watch;
            panels.DirectoryListBox2->SetDirectory(links);
            QVERIFY2(watch.longest() < 250,
                     qPrintable(QString("the event loop stood still for %1 ms; ").arg(watch.longest()) + where()));
        }
        const qint64 firstTry = clock.restart();
        QVERIFY2(firstTry >= 1900 && firstTry < 4000,
                 qPrintable(QString("the first try took %1 ms; ").arg(firstTry) + where()));
        QVERIFY2(stayedOnC(), qPrintable("the panel entered the folder whose listing stalled: " + where()));
        panels.DirectoryListBox2->SetDirectory(links);
        QVERIFY2(clock.elapsed() < 500,
                 qPrintable(QString("a second try took %1 ms; ").arg(clock.elapsed()) + where()));
        QVERIFY2(stayedOnC(), qPrintable("a second try moved the panel: " + where()));
        (void)QTest::qWaitFor([&] { return threadCount() <= threadsBefore + 1; }, 2000);
        QVERIFY2(
            threadCount() == threadsBefore + 1,
            qPrintable(QString("%1 threads ran after the tries, %2 before them; ").arg(threadCount()).arg(threadsBefore)
                       + where()));

        server.release();
        QVERIFY2(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 10000),
                 qPrintable("the stuck call did not end once the server went on; " + where()));
        panels.DirectoryListBox2->SetDirectory(links);
        QCOMPARE(panels.DirectoryListBox2->Directory(), links);
        QCOMPARE(rows().last(), QString("to-fat"));
        QCOMPARE(panels.FileListBox2->Directory(), links);
        QVERIFY(panels.FileListBox2->Items().empty());
        panels.enterDriveC();
    }

private:
    // Stops the server once no worker is left asking the disk; the server
    // must have stopped before a try, or a request it takes meanwhile is
    // answered. What went wrong, or nothing.
    std::string holdOnceIdle(const FatServer& server) const
    {
        if (!QTest::qWaitFor([&] { return threadCount() <= m_threads; }, 5000))
            return QString("%1 threads ran before the server was stopped, %2 at the start")
                .arg(threadCount())
                .arg(m_threads)
                .toStdString();
        return server.hold();
    }

    TestDir m_dir;
    int m_threads = 0;
};

// Runs itself again under unshare, as root, so that its mounts are its own
// and vanish with it.
int main(int argc, char** argv)
{
    if (::geteuid() == 0 && std::getenv(privateMountsVariable) == nullptr) {
        ::setenv(privateMountsVariable, "1", 1);
        std::vector<char*> arguments{const_cast<char*>("unshare"), const_cast<char*>("-m"),
                                     const_cast<char*>("--propagation"), const_cast<char*>("private")};
        arguments.insert(arguments.end(), argv, argv + argc);
        arguments.push_back(nullptr);
        ::execvp("unshare", arguments.data());
        ::unsetenv(privateMountsVariable);
    }
    QApplication app(argc, argv);
    TestStalledDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stalleddisk.moc"
