/*
 * Checks MountMonitor, which gives a descriptor to poll for changes to the mount table and a
 * takeChanges call that says whether any happened. A monitor that was never opened has fd -1 and
 * refuses takeChanges with EBADF, and a second open answers EALREADY. The change test runs in a
 * child with private mounts: it opens the monitor, makes one mount, unmount, remount or bind, and
 * expects the descriptor to wake and go quiet once takeChanges has run.
 */
#include "platform/MountMonitor.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <poll.h>
#include <sys/mount.h>

using platform::MountMonitor;

namespace {

// Waits for the descriptor to turn readable, as an event loop would.
bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result == -1 && errno == EINTR);
    // Only one descriptor is polled, so 1 means it has events; POLLIN is checked as poll may
    // report only an error or a hangup.
    return result == 1 && (entry.revents & POLLIN) != 0;
}

std::string failure(const char* what)
{
    // Must be called right after the failed call, before anything else can change errno.
    return std::string(what) + ": " + std::strerror(errno);
}

enum class Change { Mount, Unmount, Remount, Bind };

} // namespace

// Lets Change serve as a column type in QTest data.
Q_DECLARE_METATYPE(Change)

class TestMountMonitor : public QObject {
    Q_OBJECT

private slots:
    void closedMonitorReportsNothing()
    {
        MountMonitor monitor;
        QCOMPARE(monitor.fd(), -1);
        // Starts true to show that the refused takeChanges still sets it false.
        bool changed = true;
        QCOMPARE(monitor.takeChanges(changed).code(), EBADF);
        QVERIFY(!changed);
    }

    void openTwiceIsRefused()
    {
        MountMonitor monitor;
        if (monitor.open().failed())
            QSKIP("libmount cannot watch this process's mount table");
        // The descriptor from the first open stays open after the second open is refused.
        QCOMPARE(monitor.open().code(), EALREADY);
        QVERIFY(monitor.fd() >= 0);
    }

    // Each kind of change wakes the descriptor once; taking the changes
    // quiets it until the next one.
    void eachChangeWakesOnce_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("a medium mounted") << Change::Mount;
        QTest::newRow("a medium unmounted") << Change::Unmount;
        QTest::newRow("a medium remounted read-only") << Change::Remount;
        QTest::newRow("a folder bound elsewhere") << Change::Bind;
    }
    void eachChangeWakesOnce()
    {
        QFETCH(Change, change);
        TestDir dir;
        const std::string point = dir.makeFolder("point");
        const std::string other = dir.makeFolder("other");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (std::string refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            // What the change needs in place, before the monitor starts.
            if (change != Change::Mount && ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0)
                return ChildProcess::skip(failure("cannot mount a tmpfs"));
            // The monitor opens only after the tmpfs is in place, so setting up is not counted as
            // a change.
            MountMonitor monitor;
            if (const auto error = monitor.open(); error.failed())
                return ChildProcess::fail("open: " + error.message());
            bool changed = false;
            // Before any change the descriptor must not be readable at once, and takeChanges must
            // succeed and report nothing.
            if (readable(monitor.fd(), 0) || monitor.takeChanges(changed).failed() || changed)
                return ChildProcess::fail("a change was reported before anything changed");

            int result = 0;
            switch (change) {
            case Change::Mount:
                result = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k");
                break;
            case Change::Unmount:
                result = ::umount2(point.c_str(), 0);
                break;
            case Change::Remount:
                // A remount gives no source or type; it changes only the flags of the tmpfs
                // already on point.
                result = ::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k");
                break;
            case Change::Bind:
                // Binding point onto other adds a second mount of the same tmpfs.
                result = ::mount(point.c_str(), other.c_str(), nullptr, MS_BIND, nullptr);
                break;
            }
            if (result != 0)
                return ChildProcess::skip(failure("the change was refused"));

            // Waits up to ten seconds for the change to arrive.
            if (!readable(monitor.fd(), 10000))
                return ChildProcess::fail("the descriptor did not wake");
            if (const auto error = monitor.takeChanges(changed); error.failed())
                return ChildProcess::fail("taking the changes: " + error.message());
            if (!changed)
                return ChildProcess::fail("the change was not reported");
            // Taking the changes must drain the descriptor, or an event loop would wake again with
            // nothing to do.
            if (readable(monitor.fd(), 0))
                return ChildProcess::fail("the descriptor stayed awake after the changes were taken");
            if (monitor.takeChanges(changed).failed() || changed)
                return ChildProcess::fail("the same change was reported twice");

            ::umount2(other.c_str(), MNT_DETACH);
            ::umount2(point.c_str(), MNT_DETACH);
            return ChildProcess::pass();
        }));
    }
};

QTEST_GUILESS_MAIN(TestMountMonitor)
#include "tst_mountmonitor.moc"
