/*
 * Tests the two rules of TWindowSystem. PlatformFor maps a Session, four flags for a
 * QT_QPA_PLATFORM variable, a -platform option, an X display and a Wayland display, to a platform
 * string: xcb, followed by wayland when a Wayland display exists, only if the user chose nothing
 * and an X display exists. KeepNormalState must bring a fixed-size window back to the normal state
 * at its size when the platform maximizes it or makes it full screen, and leave a resizable window
 * in that state.
 */
#include "framework/TWindowSystem.h"

#include <QWidget>
#include <QtTest>

class TestWindowSystem : public QObject {
    Q_OBJECT

private slots:
    void platformFor_data()
    {
        QTest::addColumn<bool>("platformVariable");
        QTest::addColumn<bool>("platformOption");
        QTest::addColumn<bool>("xDisplay");
        QTest::addColumn<bool>("waylandDisplay");
        QTest::addColumn<QString>("platform");

        // A default QString, expected for every row where the user chose a platform or no X
        // display exists.
        const QString qtChooses;
        // With both displays the string names X first and Wayland second.
        QTest::newRow("Wayland session with XWayland") << false << false << true << true << "xcb;wayland";
        QTest::newRow("X session") << false << false << true << false << "xcb";
        QTest::newRow("Wayland session without X") << false << false << false << true << qtChooses;
        QTest::newRow("no display at all") << false << false << false << false << qtChooses;
        QTest::newRow("QT_QPA_PLATFORM set, XWayland there") << true << false << true << true << qtChooses;
        QTest::newRow("QT_QPA_PLATFORM set, X session") << true << false << true << false << qtChooses;
        QTest::newRow("QT_QPA_PLATFORM set, no display") << true << false << false << false << qtChooses;
        QTest::newRow("-platform given, XWayland there") << false << true << true << true << qtChooses;
        QTest::newRow("-platform given, Wayland only") << false << true << false << true << qtChooses;
        // A user choice wins even with both displays present.
        QTest::newRow("both chosen") << true << true << true << true << qtChooses;
    }

    void platformFor()
    {
        QFETCH(bool, platformVariable);
        QFETCH(bool, platformOption);
        QFETCH(bool, xDisplay);
        QFETCH(bool, waylandDisplay);
        QFETCH(QString, platform);
        TWindowSystem::Session session;
        session.platformVariable = platformVariable;
        session.platformOption = platformOption;
        session.xDisplay = xDisplay;
        session.waylandDisplay = waylandDisplay;
        QCOMPARE(TWindowSystem::PlatformFor(session), platform);
    }

    // Whatever asks for a maximized or full-screen state, a fixed-size
    // window goes back to normal at its size; a resizable one keeps it.
    void keepNormalState_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("state");
        QTest::newRow("fixed, maximized") << true << int(Qt::WindowMaximized);
        QTest::newRow("fixed, full screen") << true << int(Qt::WindowFullScreen);
        // Both flags at once must be cleared together.
        QTest::newRow("fixed, maximized and full screen") << true << int(Qt::WindowMaximized | Qt::WindowFullScreen);
        QTest::newRow("resizable, maximized") << false << int(Qt::WindowMaximized);
        QTest::newRow("resizable, full screen") << false << int(Qt::WindowFullScreen);
    }

    void keepNormalState()
    {
        QFETCH(bool, fixed);
        QFETCH(int, state);
        QWidget window;
        // setFixedSize sets equal minimum and maximum sizes, which makes the window fixed; resize
        // leaves it resizable.
        if (fixed)
            window.setFixedSize(300, 200);
        else
            window.resize(300, 200);
        TWindowSystem::KeepNormalState(&window);
        window.show();
        // Waiting until the window is exposed makes sure its platform window exists before
        // windowHandle() is used.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The platform's own state change, as a compositor's arrives.
        window.windowHandle()->setWindowStates(Qt::WindowStates(state));
        // processEvents delivers the state change to the widget; the QTRY macros then poll until
        // the window settles or their timeout runs out.
        QCoreApplication::processEvents();
        if (fixed) {
            // Only the maximized and full-screen flags are checked, so other state bits do not
            // affect the result.
            QTRY_COMPARE(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen), Qt::WindowNoState);
            QTRY_COMPARE(window.size(), QSize(300, 200));
            // Leaving the requested state must not hide the window.
            QVERIFY(window.isVisible());
        } else {
            // A resizable window keeps the requested flag.
            QTRY_VERIFY(window.windowState() & Qt::WindowStates(state));
        }
    }
};

QTEST_MAIN(TestWindowSystem)
#include "tst_windowsystem.moc"
