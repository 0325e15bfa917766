/*
 * Tests TSignalWatcher, which turns SIGTERM, SIGHUP and SIGINT into its Received signal on the
 * event loop while a watcher exists. Forked children check that the default ending comes back once
 * the watcher is gone, and that EndBy ends a process by the given signal even while that signal is
 * blocked.
 */
#include "framework/TSignalWatcher.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

class TestSignalWatcher : public QObject {
    Q_OBJECT

private slots:
    void signalsThatEndASession_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // The signal reaches the event loop as a call, once, instead of ending
    // the process; without a watcher it ends the process again.
    void signalsThatEndASession()
    {
        QFETCH(int, signal);
        {
            TSignalWatcher watcher;
            QVERIFY(watcher.Watching());
            QSignalSpy received(&watcher, &TSignalWatcher::Received);
            // raise sends the signal to this thread; wait then runs the event loop for up to 2000
            // ms until Received arrives.
            QCOMPARE(::raise(signal), 0);
            QVERIFY(received.wait(2000));
            QCOMPARE(received.size(), 1);
            QCOMPARE(received.at(0).at(0).toInt(), signal);
        }
        const pid_t child = ::fork();
        QVERIFY(child != -1);
        // The child inherits the handling left after the watcher ended; if the signal did not end
        // it, it would exit with status 0 and WIFSIGNALED would fail.
        if (child == 0) {
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);
    }

    // The program's end after a stop looks to its parent like the signal's own.
    void endByEndsAsTheSignalWould_data() { signalsThatEndASession_data(); }
    void endByEndsAsTheSignalWould()
    {
        QFETCH(int, signal);
        const pid_t child = ::fork();
        QVERIFY(child != -1);
        if (child == 0) {
            TSignalWatcher watcher;
            // With the signal blocked in the child, the test shows that EndBy alone makes the
            // process end by that signal.
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, signal);
            ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            TSignalWatcher::EndBy(signal);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);
    }
};

QTEST_GUILESS_MAIN(TestSignalWatcher)
#include "tst_signalwatcher.moc"
