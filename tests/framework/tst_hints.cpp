/*
 * Tests the application's hint window against a form holding hinted labels and an edit box. One
 * label has ShowHint off, one has an empty hint, and one has a very long hint. Pointer moves are
 * synthesised on the form's window handle, and the single hint window is checked for visibility,
 * text, position, size and timing. The hint pause is shortened to hintPause, and the hide pause is
 * set to a minute so that hints only go away when a test makes them.
 */
#include "framework/TApplication.h"
#include "framework/TEdit.h"
#include "framework/TForm.h"
#include "framework/THintWindow.h"
#include "framework/TLabel.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QtTest>

#include <memory>

// Pauses short enough for a test and long enough to tell apart.
constexpr int hintPause = 200;

// Every check with a timeout allows 5000 ms, far longer than any pause set here, so slow machines
// only make the tests slower.
class TestHints : public QObject {
    Q_OBJECT

public:
    // Q_ENUM lets these enums serve as data-column types, and their values print by name.
    enum class HideCause { KeyPress, MousePress, Deactivation };
    Q_ENUM(HideCause)
    enum class Quiet { ShowHintOff, EmptyHint, WindowBackground, HintsSwitchedOff };
    Q_ENUM(Quiet)

private:
    std::unique_ptr<TApplication> m_application;
    std::unique_ptr<TForm> m_form;
    TLabel* m_first = nullptr;
    TEdit* m_second = nullptr;
    TLabel* m_hintOff = nullptr;
    TLabel* m_noText = nullptr;
    TLabel* m_wide = nullptr;

    // AutoSize is switched off so that the label keeps exactly the bounds given, whatever its
    // caption.
    TLabel* label(const QRect& bounds, const std::string& hint, bool showHint)
    {
        auto* control = new TLabel(m_form.get());
        control->SetAutoSize(false);
        control->SetCaption("label");
        control->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
        control->SetHint(hint);
        control->SetShowHint(showHint);
        return control;
    }

    THintWindow* hint() const { return m_application->HintWindow(); }

    // Moves the pointer over the window as the window system reports it.
    void moveTo(const QWidget* control, QPoint offset = QPoint(10, 10))
    {
        // For the form itself the offset is already in window coordinates. For a control, its
        // geometry is relative to the form, so adding its top-left gives window coordinates.
        const QPoint inForm = control == m_form.get() ? offset : control->geometry().topLeft() + offset;
        QTest::mouseMove(m_form->windowHandle(), inForm);
    }

    void moveAndWaitForHint(const QWidget* control)
    {
        moveTo(control);
        QTRY_VERIFY_WITH_TIMEOUT(hint()->isVisible(), 5000);
    }

private slots:
    void init()
    {
        m_application = std::make_unique<TApplication>();
        m_application->SetHintPause(hintPause);
        m_application->SetHintHidePause(60000);
        m_form = std::make_unique<TForm>();
        m_form->SetClientWidth(400);
        m_form->SetClientHeight(300);
        m_first = label(QRect(10, 10, 100, 20), "Автор программы  - Зандрел Ливар", true);
        m_second = new TEdit(m_form.get());
        m_second->SetBounds(10, 50, 100, 21);
        m_second->SetHint("Указываем формат Файла");
        m_second->SetShowHint(true);
        m_hintOff = label(QRect(10, 90, 100, 20), "never shown", false);
        m_noText = label(QRect(10, 130, 100, 20), "", true);
        // 400 repetitions give a hint far wider than any screen, forcing the hint window to wrap
        // its text.
        m_wide = label(QRect(10, 170, 100, 20), QString("слово ").repeated(400).toStdString(), true);
        m_form->move(20, 20);
        m_form->show();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        // Qt drops a move to where the pointer already is; every test starts
        // from the window's empty corner.
        moveTo(m_form.get(), QPoint(390, 290));
    }

    void cleanup()
    {
        m_form.reset();
        m_application.reset();
    }

    // The hint waits HintPause, then shows the whole text just below the pointer.
    void showsAfterThePauseBelowThePointer()
    {
        QElapsedTimer clock;
        clock.start();
        moveTo(m_first, QPoint(30, 5));
        QVERIFY(!hint()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(hint()->isVisible(), 5000);
        // Allows 10 percent below the pause for timer coarseness: at 200 ms, the hint must not
        // appear before 180 ms.
        QVERIFY2(clock.elapsed() >= hintPause * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(hint()->Text(), QString("Автор программы  - Зандрел Ливар"));
        const QPoint pointer = m_form->mapToGlobal(m_first->geometry().topLeft() + QPoint(30, 5));
        // The hint's left edge is at the pointer's x, and its top is PointerMargin pixels below
        // the pointer.
        QCOMPARE(hint()->geometry().topLeft(), pointer + QPoint(0, THintWindow::PointerMargin));
        QVERIFY(hint()->width() > QFontMetrics(hint()->font()).horizontalAdvance(hint()->Text()));
    }

    // Once a hint shows, the next hinted control shows its own at once;
    // when none shows, the next one waits the whole pause.
    void movingOnFromAShowingHintIsImmediate()
    {
        moveAndWaitForHint(m_first);
        // No wait here: the hint for the edit box must already be visible right after the move.
        moveTo(m_second);
        QVERIFY(hint()->isVisible());
        QCOMPARE(hint()->Text(), QString("Указываем формат Файла"));

        // A Shift key press hides the hint. It is sent to the focus widget, or to the form when
        // nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_form.get(), Qt::Key_Shift);
        QVERIFY(!hint()->isVisible());
        moveTo(m_first);
        // Once the hint has been hidden by a key, the next one is not immediate and waits the full
        // pause again.
        QVERIFY(!hint()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(hint()->isVisible(), 5000);
        QCOMPARE(hint()->Text(), QString("Автор программы  - Зандрел Ливар"));
    }

    // After HintHidePause the hint goes, and stays away while the pointer
    // stays on the control.
    void hidesAfterTheHidePause()
    {
        const int hidePause = 400;
        m_application->SetHintHidePause(hidePause);
        moveAndWaitForHint(m_first);
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!hint()->isVisible(), 5000);
        // With a 400 ms hide pause, at least 320 ms must pass before the hint goes.
        QVERIFY2(clock.elapsed() >= hidePause * 8 / 10, qPrintable(QString::number(clock.elapsed())));
        // A move within the same control must not bring the hint back; two full pauses, 400 ms, go
        // by without it.
        moveTo(m_first, QPoint(40, 12));
        QTest::qWait(hintPause * 2);
        QVERIFY(!hint()->isVisible());
    }

    void hidesAtOnce_data()
    {
        QTest::addColumn<HideCause>("cause");
        QTest::newRow("key press") << HideCause::KeyPress;
        QTest::newRow("mouse press") << HideCause::MousePress;
        QTest::newRow("window deactivated") << HideCause::Deactivation;
    }

    void hidesAtOnce()
    {
        QFETCH(HideCause, cause);
        moveAndWaitForHint(m_second);
        // Declared before the switch because a case label may not jump past a variable's
        // initialisation; only the deactivation case uses it.
        QWidget other;
        const QPoint at = m_second->geometry().topLeft() + QPoint(10, 10);
        switch (cause) {
        case HideCause::KeyPress:
            QTest::keyClick(m_second->LineEdit(), Qt::Key_A);
            break;
        case HideCause::MousePress:
            QTest::mousePress(m_form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            // The hint must already be gone on the press, before the release.
            QVERIFY(!hint()->isVisible());
            QTest::mouseRelease(m_form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            break;
        case HideCause::Deactivation:
            other.setGeometry(500, 400, 50, 50);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            break;
        }
        QVERIFY(!hint()->isVisible());
    }

    void noHint_data()
    {
        QTest::addColumn<Quiet>("where");
        QTest::newRow("ShowHint off") << Quiet::ShowHintOff;
        QTest::newRow("empty hint") << Quiet::EmptyHint;
        QTest::newRow("window background") << Quiet::WindowBackground;
        QTest::newRow("hints switched off") << Quiet::HintsSwitchedOff;
    }

    void noHint()
    {
        QFETCH(Quiet, where);
        switch (where) {
        case Quiet::ShowHintOff:
            moveTo(m_hintOff);
            break;
        case Quiet::EmptyHint:
            moveTo(m_noText);
            break;
        case Quiet::WindowBackground:
            // (300, 250) lies right of every control, all of which span x 10 to 110, so the
            // pointer is over bare window background.
            moveTo(m_form.get(), QPoint(300, 250));
            break;
        case Quiet::HintsSwitchedOff:
            m_application->SetShowHint(false);
            moveTo(m_first);
            break;
        }
        // Waiting two pauses gives a hint more than enough time to appear if it were going to.
        QTest::qWait(hintPause * 2);
        QVERIFY(!hint()->isVisible());
    }

    // Leaving a hinted control for a place without a hint takes the hint away.
    void leavingForNoHintHides()
    {
        moveAndWaitForHint(m_first);
        moveTo(m_form.get(), QPoint(300, 250));
        QVERIFY(!hint()->isVisible());
    }

    void atMostScreenWide()
    {
        moveAndWaitForHint(m_wide);
        const QRect screen = m_form->screen()->geometry();
        QVERIFY(hint()->width() <= screen.width());
        QVERIFY(screen.contains(hint()->geometry().topLeft()));
        QVERIFY(screen.contains(hint()->geometry().topRight()));
        // More than two lines high shows the long text was wrapped rather than cut to one line.
        QVERIFY(hint()->height() > QFontMetrics(hint()->font()).height() * 2);
    }
};

QTEST_MAIN(TestHints)
#include "tst_hints.moc"
