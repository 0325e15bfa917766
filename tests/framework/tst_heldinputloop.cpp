#include "framework/THeldInputLoop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A window that writes down every key, click and close that reaches it, and
// counts its paints.
class Recorder : public QWidget {
public:
    Recorder()
    {
        resize(200, 120);
        edit = new QLineEdit(this);
        edit->setGeometry(10, 80, 180, 24);
    }

    QLineEdit* edit = nullptr;
    QStringList seen;
    int paints = 0;
    bool closed = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        seen << QStringLiteral("press %1").arg(event->position().toPoint().x());
    }
    void wheelEvent(QWheelEvent*) override { seen << QStringLiteral("wheel"); }
    void keyPressEvent(QKeyEvent* event) override { seen << QStringLiteral("key ") + event->text(); }
    void closeEvent(QCloseEvent* event) override
    {
        seen << QStringLiteral("close");
        closed = true;
        event->accept();
    }
};

// Runs the loop while a worker thread sleeps for workTime, then quits it from
// that thread, as the copy run does; during calls what the loop runs by.
void runLoop(THeldInputLoop& loop, std::chrono::milliseconds workTime, const std::function<void()>& during)
{
    QTimer::singleShot(20, during);
    std::thread worker([&loop, workTime] {
        std::this_thread::sleep_for(workTime);
        loop.Quit();
    });
    loop.Exec();
    worker.join();
}

} // namespace

class TestHeldInputLoop : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Recorder> m_window;

private slots:
    void init()
    {
        m_window = std::make_unique<Recorder>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_window->edit->setFocus();
    }
    void cleanup() { m_window.reset(); }

    // Input given while the work goes on changes nothing then and arrives,
    // in the order given, once the loop is over.
    void inputWaitsAndArrivesInOrder()
    {
        Recorder& window = *m_window;
        THeldInputLoop loop;
        QStringList seenDuring;
        QString textDuring;
        runLoop(loop, std::chrono::milliseconds(300), [&] {
            QTest::keyClicks(window.edit, QStringLiteral("ab"));
            QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::keyClick(&window, Qt::Key_X, {}, 10);
            QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(7, 5));
            QTest::keyClicks(window.edit, QStringLiteral("c"));
            seenDuring = window.seen;
            textDuring = window.edit->text();
        });
        QVERIFY(seenDuring.isEmpty());
        QVERIFY(textDuring.isEmpty());
        QTRY_COMPARE(window.edit->text(), QStringLiteral("abc"));
        QCOMPARE(window.seen, QStringList({"press 5", "key x", "press 7"}));
    }

    // The close request (close box, Alt+F4, WM_DELETE_WINDOW) asks the work
    // to stop, and the window stays until the work is over, then closes; the
    // input held before and after it is dropped.
    void closeRequestStopsTheWorkThenCloses()
    {
        Recorder& window = *m_window;
        THeldInputLoop loop;
        int stops = 0;
        loop.SetOnStop([&] { ++stops; });
        bool visibleDuring = false;
        runLoop(loop, std::chrono::milliseconds(200), [&] {
            QTest::keyClicks(window.edit, QStringLiteral("ab"));
            window.windowHandle()->close();
            window.windowHandle()->close();
            QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(5, 5));
            visibleDuring = window.isVisible() && !window.closed;
        });
        QVERIFY(visibleDuring);
        QCOMPARE(stops, 1);
        QTRY_VERIFY(window.closed);
        QVERIFY(!window.isVisible());
        QCOMPARE(window.seen, QStringList({"close"}));
        QCOMPARE(window.edit->text(), QString());
    }

    // Esc asks the work to stop, once however often it comes, and drops the
    // input held so far and all that follows; work that ends within the
    // grace is waited for, and the loop says when it is over.
    void escapeStopsTheWorkAndDropsHeldInput()
    {
        Recorder& window = *m_window;
        THeldInputLoop loop;
        int stops = 0;
        bool stopWhileActive = false;
        loop.SetOnStop([&] {
            ++stops;
            stopWhileActive = THeldInputLoop::Active() == &loop;
        });
        int finished = 0;
        connect(&loop, &THeldInputLoop::Finished, this, [&] { ++finished; });
        QElapsedTimer clock;
        clock.start();
        runLoop(loop, std::chrono::milliseconds(150), [&] {
            QTest::keyClicks(window.edit, QStringLiteral("ab"));
            QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::keyClick(window.edit, Qt::Key_Escape);
            QTest::keyClick(window.edit, Qt::Key_Escape);
            QTest::keyClicks(window.edit, QStringLiteral("c"));
        });
        QVERIFY(clock.elapsed() >= 150);
        QCOMPARE(stops, 1);
        QVERIFY(stopWhileActive);
        QCOMPARE(finished, 1);
        QCOMPARE(THeldInputLoop::Active(), nullptr);
        QTest::qWait(50);
        QCOMPARE(window.edit->text(), QString());
        QCOMPARE(window.seen, QStringList());
        QVERIFY(loop.StopRequested());
    }

    // Work that does not end after a stop (its thread blocked in a call on a
    // disk that does not answer) holds the loop for the grace only; without a
    // stop handler there is no grace, and the loop waits for the work.
    void stopEndsTheLoopWithinTheGrace_data()
    {
        QTest::addColumn<bool>("handler");
        QTest::newRow("stop handler") << true;
        QTest::newRow("no stop handler") << false;
    }
    void stopEndsTheLoopWithinTheGrace()
    {
        QFETCH(bool, handler);
        Recorder& window = *m_window;
        THeldInputLoop loop;
        if (handler)
            loop.SetOnStop([] {});
        std::atomic<bool> workEnded{false};
        std::thread worker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            workEnded = true;
            loop.Quit();
        });
        QElapsedTimer sinceEscape;
        QTimer::singleShot(20, [&] {
            sinceEscape.start();
            QTest::keyClick(window.edit, Qt::Key_Escape);
            QTest::keyClicks(window.edit, QStringLiteral("x"));
        });
        loop.Exec();
        const qint64 returned = sinceEscape.elapsed();
        const bool endedBefore = workEnded;
        worker.join();
        qInfo("the loop returned %lld ms after Esc", returned);
        QVERIFY(loop.StopRequested());
        if (handler) {
            QVERIFY(!endedBefore);
            QVERIFY2(returned < 500, qPrintable(QString("the loop returned %1 ms after Esc").arg(returned)));
        } else {
            QVERIFY(endedBefore);
        }
        QTest::qWait(50);
        QCOMPARE(window.edit->text(), QString());
    }

    // A loop inside another one passes what it would hold, Esc, the close
    // request and a stop request (a signal's) to the outer loop when it has
    // no stop handler of its own: the outer work stops, and the input keeps
    // its order as without the inner loop. An inner loop with a handler keeps
    // its stop to itself.
    void innerLoopPassesInputAndStopOutward_data()
    {
        QTest::addColumn<bool>("innerHandler");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("outerStops");
        QTest::addColumn<int>("innerStops");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("seen");
        const QStringList press{"press 5"};
        QTest::newRow("no stop") << false << "none" << 0 << 0 << "abcd" << press;
        QTest::newRow("Esc") << false << "escape" << 1 << 0 << "" << QStringList();
        QTest::newRow("close request") << false << "close" << 1 << 0 << "" << QStringList({"close"});
        QTest::newRow("stop request") << false << "request" << 1 << 0 << "" << QStringList();
        QTest::newRow("Esc, inner handler") << true << "escape" << 0 << 1 << "ad" << QStringList();
    }
    void innerLoopPassesInputAndStopOutward()
    {
        QFETCH(bool, innerHandler);
        QFETCH(QString, how);
        QFETCH(int, outerStops);
        QFETCH(int, innerStops);
        QFETCH(QString, text);
        QFETCH(QStringList, seen);
        Recorder& window = *m_window;
        THeldInputLoop outer;
        int outerStopped = 0;
        outer.SetOnStop([&] { ++outerStopped; });
        int innerStopped = 0;
        bool innerTakes = false;
        QString textAfterInner;
        bool closedAfterInner = false;
        runLoop(outer, std::chrono::milliseconds(600), [&] {
            QTest::keyClicks(window.edit, QStringLiteral("a"));
            THeldInputLoop inner;
            if (innerHandler)
                inner.SetOnStop([&] { ++innerStopped; });
            runLoop(inner, std::chrono::milliseconds(150), [&] {
                innerTakes = inner.Taker() == &inner;
                QTest::keyClicks(window.edit, QStringLiteral("b"));
                if (how == "escape")
                    QTest::keyClick(window.edit, Qt::Key_Escape);
                else if (how == "close")
                    window.windowHandle()->close();
                else if (how == "request")
                    THeldInputLoop::Active()->RequestStop();
                QTest::keyClicks(window.edit, QStringLiteral("c"));
                QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(5, 5));
            });
            QCoreApplication::processEvents();
            textAfterInner = window.edit->text();
            closedAfterInner = window.closed;
            QTest::keyClicks(window.edit, QStringLiteral("d"));
        });
        QCOMPARE(innerTakes, innerHandler);
        QCOMPARE(outerStopped, outerStops);
        QCOMPARE(innerStopped, innerStops);
        QCOMPARE(textAfterInner, QString());
        QVERIFY(!closedAfterInner);
        QCOMPARE(THeldInputLoop::Active(), nullptr);
        QTRY_COMPARE(window.edit->text(), text);
        QTRY_COMPARE(window.seen, seen);
    }

    // Painting and timers go on; the pointer is busy over the windows, and
    // normal again afterwards.
    void windowPaintsAndPointerIsBusy()
    {
        Recorder& window = *m_window;
        THeldInputLoop loop;
        int paintsBefore = 0;
        int paintsDuring = 0;
        Qt::CursorShape shapeDuring = Qt::ArrowCursor;
        runLoop(loop, std::chrono::milliseconds(400), [&] {
            paintsBefore = window.paints;
            window.update();
            window.repaint();
            QTimer::singleShot(100, [&] {
                paintsDuring = window.paints;
                if (const QCursor* cursor = QGuiApplication::overrideCursor())
                    shapeDuring = cursor->shape();
            });
        });
        QVERIFY(paintsDuring > paintsBefore);
        QCOMPARE(shapeDuring, Qt::BusyCursor);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // Work that ends before the loop starts: the loop returns at once and
    // leaves nothing behind.
    void quitBeforeExecReturnsAtOnce()
    {
        THeldInputLoop loop;
        std::thread worker([&loop] { loop.Quit(); });
        worker.join();
        loop.Exec();
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QTest::keyClicks(m_window->edit, QStringLiteral("z"));
        QCOMPARE(m_window->edit->text(), QStringLiteral("z"));
    }

    // Progress is asked for only after half a second, and then at most once
    // per interval.
    void progressIsAskedForAfterTheDelay_data()
    {
        QTest::addColumn<int>("workTime");
        QTest::addColumn<bool>("asked");
        QTest::newRow("short work") << 250 << false;
        QTest::newRow("long work") << 1200 << true;
    }
    void progressIsAskedForAfterTheDelay()
    {
        QFETCH(int, workTime);
        QFETCH(bool, asked);
        THeldInputLoop loop;
        QElapsedTimer clock;
        std::vector<qint64> askedAt;
        loop.SetProgress([&] {
            askedAt.push_back(clock.elapsed());
            return 0.5;
        });
        clock.start();
        runLoop(loop, std::chrono::milliseconds(workTime), [] {});
        const qint64 lasted = clock.elapsed();
        QCOMPARE(!askedAt.empty(), asked);
        for (const qint64 at : askedAt)
            QVERIFY(at >= THeldInputLoop::ProgressDelay);
        if (!askedAt.empty())
            QVERIFY(qint64(askedAt.size())
                    <= 1 + (lasted - THeldInputLoop::ProgressDelay) / THeldInputLoop::ProgressInterval);
    }
};

QTEST_MAIN(TestHeldInputLoop)
#include "tst_heldinputloop.moc"
