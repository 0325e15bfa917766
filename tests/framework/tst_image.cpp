/*
 * Qt Test cases for TImage, run against a copy of the window's picture button. ButtonWindow builds
 * three images and wires press, release and click handlers that log each event and swap pictures.
 * mouseSequences plays scripted mouse, ungrab and window actions against it, then compares the log
 * and the look read after each action. The other tests check white-keyed transparency, AutoSize,
 * deferred repainting, a single JPEG decode, separate picture copies, the shortcut and properties
 * set by name. Both bitmaps are loaded once in initTestCase and shared by every test, from paths
 * under the TARVEK_SOURCE_DIR environment variable.
 */
#include "framework/TBitmap.h"
#include "framework/TImage.h"
#include "framework/TJPEGImage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Background colour of the button's window; wherever the picture is transparent, the grabbed
// pixels must equal this colour.
const QColor windowColour(215, 228, 242);

std::string windowPicture(const char* name)
{
    // An unset variable gives an empty prefix, so the path then starts at "/resources/window/".
    return (qEnvironmentVariable("TARVEK_SOURCE_DIR") + QStringLiteral("/resources/window/") + QLatin1String(name))
        .toStdString();
}

QString buttonText(TMouseButton button)
{
    // Gives the single letter used in log lines such as "down L 60,14 l".
    switch (button) {
    case TMouseButton::mbLeft:
        return QStringLiteral("L");
    case TMouseButton::mbRight:
        return QStringLiteral("R");
    case TMouseButton::mbMiddle:
        return QStringLiteral("M");
    }
    // Reached only for a value outside the three enumerators.
    return QStringLiteral("?");
}

// Keys in capitals, held buttons in lower case, d for a double-click's second press.
QString shiftText(TShiftState shift)
{
    QString text;
    // The array order fixes the letter order. For example, ssShift with ssLeft gives "Sl", as in
    // the expected "down L 1,0 Sl".
    const std::pair<TShiftFlag, char> flags[] = {{ssShift, 'S'}, {ssAlt, 'A'},    {ssCtrl, 'C'},  {ssLeft, 'l'},
                                                 {ssRight, 'r'}, {ssMiddle, 'm'}, {ssDouble, 'd'}};
    for (const auto& [flag, letter] : flags) {
        if (shift & flag)
            text += QLatin1Char(letter);
    }
    // With no flags the text is "-", so every log line keeps four words, for example "up L 60,14
    // -".
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Turns a script's button letter into a Qt button.
Qt::MouseButton qtButton(const QString& name)
{
    if (name == QLatin1String("L"))
        return Qt::LeftButton;
    if (name == QLatin1String("R"))
        return Qt::RightButton;
    if (name == QLatin1String("M"))
        return Qt::MiddleButton;
    // Any other name, such as "X" in the "another button" row, maps to Qt::BackButton. That row
    // expects the image to log nothing for it.
    return Qt::BackButton;
}

// Expects "x,y" with a comma, with no check. A sign is accepted, so "-5,14" gives (-5, 14).
QPoint pointOf(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    return QPoint(parts[0].toInt(), parts[1].toInt());
}

} // namespace

// The picture button as the window sets it up: Image3 shows the normal look,
// Image1 holds the pressed look and Image2 a copy of the normal one, and the
// press and release handlers swap the looks as the window's do.
struct ButtonWindow {
    // Both pictures are held by reference and must outlive the window. TestImage keeps them as
    // members for this reason.
    ButtonWindow(TPicture& normal, TPicture& pressed)
    {
        QPalette colours = window.palette();
        colours.setColor(QPalette::Window, windowColour);
        window.setPalette(colours);
        window.setAutoFillBackground(true);
        // The window is large enough that a move to 300,100 relative to the image (324,108 in the
        // window) still lands inside it.
        window.resize(400, 200);

        // image1 and image2 stay hidden and only hold pictures; they are never clicked or drawn.
        image1 = new TImage(&window);
        image1->SetBounds(232, 48, 33, 29);
        image1->SetVisible(false);
        image1->SetPicture(&pressed);
        image2 = new TImage(&window);
        image2->SetVisible(false);
        image3 = new TImage(&window);
        // AutoSize resizes this image to its picture, 120x29 for the normal look, once the picture
        // is set below.
        image3->SetBounds(24, 8, 120, 29);
        image3->SetAutoSize(true);
        image3->SetTransparent(true);
        image3->SetPicture(&normal);
        // image2 takes image3's picture after image3 has the normal look. lookCopiesStayApart
        // relies on image2 keeping the normal graphic when image3's picture changes later.
        image2->SetPicture(image3->Picture());
        // The graphic pointer is stored so that look() compares identity, not pixels.
        m_normal = normal.Graphic();

        // On each press the handler logs the event and shows image1's pressed picture.
        image3->SetOnMouseDown([this](QObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
            QVERIFY(sender == image3);
            log << QStringLiteral("down %1 %2,%3 %4").arg(buttonText(button)).arg(x).arg(y).arg(shiftText(shift));
            image3->SetPicture(image1->Picture());
        });
        // On each release the handler logs the event and restores image2's normal picture.
        image3->SetOnMouseUp([this](QObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
            QVERIFY(sender == image3);
            log << QStringLiteral("up %1 %2,%3 %4").arg(buttonText(button)).arg(x).arg(y).arg(shiftText(shift));
            image3->SetPicture(image2->Picture());
        });
        // The expected logs show the click between down and up, so the look logged here is still
        // the pressed one ("click P").
        image3->SetOnClick([this](QObject* sender) {
            QVERIFY(sender == image3);
            log << QStringLiteral("click %1").arg(look());
            // Each click while clicksToFail is above zero throws and counts it down. A value of 1
            // therefore fails only the first click.
            if (clicksToFail > 0) {
                --clicksToFail;
                throw std::runtime_error("the run failed");
            }
        });
    }

    // N for the normal look on the button, P for the pressed one.
    QChar look() const { return image3->Picture()->Graphic() == m_normal ? QLatin1Char('N') : QLatin1Char('P'); }

    QWidget window;
    TImage* image1 = nullptr;
    TImage* image2 = nullptr;
    TImage* image3 = nullptr;
    QStringList log;
    // How many clicks still throw; zero means none do.
    int clicksToFail = 0;

private:
    // The normal look's graphic, compared by pointer in look().
    const TGraphic* m_normal = nullptr;
};

// Each test builds its own ButtonWindow, so logs and state never carry over between rows.
class TestImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Loaded once for all tests, because ButtonWindow only references these pictures.
        m_normal.LoadFromFile(windowPicture("button-normal.bmp"));
        m_pressed.LoadFromFile(windowPicture("button-pressed.bmp"));
    }

    void mouseSequences_data()
    {
        // The script, one action per entry, in the form verb, button, x,y and an optional fourth
        // word for Shift.
        QTest::addColumn<QStringList>("actions");
        // One letter per action, N or P, for the look read after that action.
        QTest::addColumn<QString>("looks");
        QTest::addColumn<int>("clicksToFail");
        // The log lines expected from the handlers, in order.
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("left click") << QStringList{"press L 60,14", "release L 60,14"} << "PN" << 0
                                    << QStringList{"down L 60,14 l", "click P", "up L 60,14 -"};
        // (0, 0) would be taken as the centre by QTest.
        QTest::newRow("left click with shift, on transparent corners")
            << QStringList{"press L 1,0 shift", "release L 0,28 shift"} << "PN" << 0
            << QStringList{"down L 1,0 Sl", "click P", "up L 0,28 S"};
        // 119,28 is the last pixel of the 120x29 image, so releasing there clicks. 120,14 and
        // 60,29 in the next rows are one pixel past the edges and give no click.
        QTest::newRow("released on the last pixel") << QStringList{"press L 60,14", "release L 119,28"} << "PN" << 0
                                                    << QStringList{"down L 60,14 l", "click P", "up L 119,28 -"};
        QTest::newRow("released just right of the button") << QStringList{"press L 60,14", "release L 120,14"} << "PN"
                                                           << 0 << QStringList{"down L 60,14 l", "up L 120,14 -"};
        QTest::newRow("released just below the button") << QStringList{"press L 60,14", "release L 60,29"} << "PN" << 0
                                                        << QStringList{"down L 60,14 l", "up L 60,29 -"};
        // While dragged off, the look stays pressed, and the release outside gives an up but no
        // click.
        QTest::newRow("dragged off and released") << QStringList{"press L 60,14", "move 200,60", "release L 200,60"}
                                                  << "PPN" << 0 << QStringList{"down L 60,14 l", "up L 200,60 -"};
        // The pointer leaves and comes back, and a click follows, so only where the release lands
        // decides it.
        QTest::newRow("dragged off and back")
            << QStringList{"press L 60,14", "move -5,14", "move 30,10", "release L 30,10"} << "PPPN" << 0
            << QStringList{"down L 60,14 l", "click P", "up L 30,10 -"};
        // The second press carries d ("ld"), and its release gives no second click.
        QTest::newRow("double-click") << QStringList{"press L 60,14", "release L 60,14", "dclick L 60,14",
                                                     "release L 60,14"}
                                      << "PNPN" << 0
                                      << QStringList{"down L 60,14 l", "click P", "up L 60,14 -", "down L 60,14 ld",
                                                     "up L 60,14 -"};
        // The right and middle buttons log down and up but never click.
        QTest::newRow("right click") << QStringList{"press R 60,14", "release R 60,14"} << "PN" << 0
                                     << QStringList{"down R 60,14 r", "up R 60,14 -"};
        QTest::newRow("middle click") << QStringList{"press M 60,14", "release M 60,14"} << "PN" << 0
                                      << QStringList{"down M 60,14 m", "up M 60,14 -"};
        QTest::newRow("right press released away") << QStringList{"press R 60,14", "move 300,100", "release R 300,100"}
                                                   << "PPN" << 0 << QStringList{"down R 60,14 r", "up R 300,100 -"};
        // The right button's up restores N while the left is still held, so the later click logs
        // N. The shift text shows every button held at that moment ("lr").
        QTest::newRow("right click while the left is held")
            << QStringList{"press L 60,14", "press R 60,14", "release R 60,14", "release L 60,14"} << "PPNN" << 0
            << QStringList{"down L 60,14 l", "down R 60,14 lr", "up R 60,14 l", "click N", "up L 60,14 -"};
        // The left release clicks before its up handler runs, so it logs P even though the right
        // button is still down.
        QTest::newRow("left released before the right")
            << QStringList{"press R 60,14", "press L 60,14", "release L 60,14", "release R 60,14"} << "PPNN" << 0
            << QStringList{"down R 60,14 r", "down L 60,14 lr", "click P", "up L 60,14 r", "up R 60,14 -"};
        // The unmapped button is ignored completely: no log and no change of look.
        QTest::newRow("another button") << QStringList{"press X 60,14", "release X 60,14"} << "NN" << 0
                                        << QStringList{};
        // Losing the grab gives a synthetic up at -1,-1 with no shift, and the following real
        // release logs nothing.
        QTest::newRow("ungrab while held") << QStringList{"press L 60,14", "ungrab", "release L 60,14"} << "PNN" << 0
                                           << QStringList{"down L 60,14 l", "up L -1,-1 -"};
        QTest::newRow("ungrab after a double-click's second press")
            << QStringList{"press L 60,14", "release L 60,14", "dclick L 60,14", "ungrab", "release L 60,14"} << "PNPNN"
            << 0 << QStringList{"down L 60,14 l", "click P", "up L 60,14 -", "down L 60,14 ld", "up L -1,-1 -"};
        QTest::newRow("ungrab while the right is held") << QStringList{"press R 60,14", "ungrab", "release R 60,14"}
                                                        << "PNN" << 0 << QStringList{"down R 60,14 r", "up L -1,-1 -"};
        // An ungrab with no button held logs nothing, and the next click works normally.
        QTest::newRow("ungrab when nothing is held")
            << QStringList{"ungrab", "press L 60,14", "release L 60,14"} << "NPN" << 0
            << QStringList{"down L 60,14 l", "click P", "up L 60,14 -"};
        // Deactivating the window and opening a modal box end a held press the same way an ungrab
        // does.
        QTest::newRow("window deactivated while held") << QStringList{"press L 60,14", "deactivate", "release L 60,14"}
                                                       << "PNN" << 0 << QStringList{"down L 60,14 l", "up L -1,-1 -"};
        QTest::newRow("modal box while held") << QStringList{"press L 60,14", "modal", "release L 60,14"} << "PNN" << 0
                                              << QStringList{"down L 60,14 l", "up L -1,-1 -"};
        // After the first click throws, the up is still logged and the look restored, and the
        // second click runs without error.
        QTest::newRow("click handler throws, then a clean click")
            << QStringList{"press L 60,14", "release L 60,14", "press L 60,14", "release L 60,14"} << "PNPN" << 1
            << QStringList{"down L 60,14 l", "click P", "up L 60,14 -", "down L 60,14 l", "click P", "up L 60,14 -"};
    }

    void mouseSequences()
    {
        QFETCH(QStringList, actions);
        QFETCH(QString, looks);
        QFETCH(int, clicksToFail);
        QFETCH(QStringList, expected);

        // A fresh button for each row, with that row's count of failing clicks.
        ButtonWindow button(m_normal, m_pressed);
        button.clicksToFail = clicksToFail;
        button.window.show();
        // The window must be active so that the deactivate action has activation to take away.
        QVERIFY(QTest::qWaitForWindowActive(&button.window));
        TImage* image = button.image3;
        // Kept so the end of the test can confirm that no action moved or resized the image.
        const QRect bounds = image->geometry();

        QString seen;
        for (const QString& action : actions) {
            const QStringList words = action.split(QLatin1Char(' '));
            const QString& verb = words[0];
            if (verb == QLatin1String("press") || verb == QLatin1String("release") || verb == QLatin1String("dclick")) {
                // Any fourth word means Shift; the table only ever uses "shift".
                const Qt::KeyboardModifiers keys = words.size() > 3 ? Qt::ShiftModifier : Qt::NoModifier;
                const Qt::MouseButton which = qtButton(words[1]);
                // Positions are relative to the image widget, not the window.
                const QPoint at = pointOf(words[2]);
                if (verb == QLatin1String("press"))
                    QTest::mousePress(image, which, keys, at);
                else if (verb == QLatin1String("release"))
                    QTest::mouseRelease(image, which, keys, at);
                else
                    QTest::mouseDClick(image, which, keys, at);
            } else if (verb == QLatin1String("move")) {
                QTest::mouseMove(image, pointOf(words[1]));
            } else if (verb == QLatin1String("ungrab")) {
                // The event is sent straight to the image, the same event a widget gets when it
                // loses the mouse grab.
                QEvent ungrab(QEvent::UngrabMouse);
                QCoreApplication::sendEvent(image, &ungrab);
            } else if (verb == QLatin1String("deactivate")) {
                // Another top-level window takes activation; the next check confirms the button's
                // window lost it before the release.
                QWidget other;
                other.show();
                other.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&other));
                QVERIFY(!button.window.isActiveWindow());
            } else if (verb == QLatin1String("modal")) {
                // The box lives only for this branch and is destroyed before the next action.
                QMessageBox box(QMessageBox::Critical, QStringLiteral("Тарвек"), QStringLiteral("stop"),
                                QMessageBox::Ok);
                box.setWindowModality(Qt::ApplicationModal);
                box.show();
                QVERIFY(QTest::qWaitForWindowExposed(&box));
                // Pending events from showing the box are handled before the look is read.
                QCoreApplication::processEvents();
            } else {
                // QFAIL ends the test function here.
                QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
            }
            // One letter per action, so the string has as many letters as the script has actions.
            seen += button.look();
        }
        QCOMPARE(button.log, expected);
        QCOMPARE(seen, looks);
        // No mouse action may change the image's geometry.
        QCOMPARE(image->geometry(), bounds);
    }

    void transparentCornersShowTheWindow_data()
    {
        QTest::addColumn<bool>("transparent");
        QTest::newRow("transparent") << true;
        QTest::newRow("opaque") << false;
    }

    // The window is never shown; grab renders the image's area offscreen, and each pixel is
    // checked against the bitmap.
    void transparentCornersShowTheWindow()
    {
        QFETCH(bool, transparent);
        ButtonWindow button(m_normal, m_pressed);
        button.image3->SetTransparent(transparent);
        const QImage drawn
            = button.window.grab(button.image3->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
        // A dynamic_cast to a reference throws std::bad_cast if the normal graphic is not a
        // TBitmap.
        const QImage& look = dynamic_cast<const TBitmap&>(*m_normal.Graphic()).Pixels();
        // The sizes match because AutoSize made the image exactly the bitmap's size.
        QCOMPARE(drawn.size(), look.size());

        const QRgb white = qRgb(255, 255, 255);
        int shownThrough = 0;
        for (int y = 0; y < look.height(); ++y) {
            for (int x = 0; x < look.width(); ++x) {
                // Only pure white pixels count as transparent, and only when transparency is on.
                const bool keyed = transparent && look.pixel(x, y) == white;
                shownThrough += keyed ? 1 : 0;
                QCOMPARE(drawn.pixel(x, y), keyed ? windowColour.rgb() : look.pixel(x, y));
            }
        }
        // Four rounded corners and the two glint pixels.
        QCOMPARE(shownThrough > 6, transparent);
        // The bottom-left corner pixel of the bitmap is white, so it shows the window colour only
        // when transparency is on.
        QCOMPARE(drawn.pixel(0, 28), transparent ? windowColour.rgb() : white);
    }

    void autoSize_data()
    {
        QTest::addColumn<bool>("autoSize");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("switchedOnAfter");
        QTest::addColumn<QSize>("size");
        QTest::newRow("on, a look") << true << "button-normal.bmp" << false << QSize(120, 29);
        QTest::newRow("on, the logo") << true << "logo.jpg" << false << QSize(87, 90);
        QTest::newRow("switched on after the picture") << true << "button-normal.bmp" << true << QSize(120, 29);
        QTest::newRow("on, empty picture") << true << "" << false << QSize(33, 29);
        QTest::newRow("off") << false << "button-normal.bmp" << false << QSize(33, 29);
    }

    // In every row the top-left corner stays at 232,248. An empty picture, or AutoSize off, keeps
    // the 33x29 set by SetBounds.
    void autoSize()
    {
        QFETCH(bool, autoSize);
        QFETCH(QString, picture);
        QFETCH(bool, switchedOnAfter);
        QFETCH(QSize, size);
        QWidget window;
        TImage image(&window);
        image.SetBounds(232, 248, 33, 29);
        // Rows with switchedOnAfter set AutoSize only after the picture, to check that turning it
        // on later still resizes.
        if (!switchedOnAfter)
            image.SetAutoSize(autoSize);
        TPicture source;
        if (!picture.isEmpty())
            source.LoadFromFile(windowPicture(qPrintable(picture)));
        image.SetPicture(&source);
        if (switchedOnAfter)
            image.SetAutoSize(autoSize);
        QCOMPARE(image.geometry(), QRect(QPoint(232, 248), size));
    }

    // SetPicture must only schedule a repaint. The count is unchanged right after the call and
    // grows once the event loop runs.
    void settingAPictureOnlyMarksItForPainting()
    {
        ButtonWindow button(m_normal, m_pressed);
        int paints = 0;
        // The counter sees every paint event the image receives, through an event filter.
        PaintCounter counter(paints);
        button.image3->installEventFilter(&counter);
        button.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button.window));
        // QTRY_VERIFY keeps running the event loop until the condition holds or its timeout ends.
        QTRY_VERIFY(paints > 0);
        const int before = paints;

        button.image3->SetPicture(button.image1->Picture());
        QCOMPARE(paints, before);
        QTRY_VERIFY(paints > before);
    }

    // Neither SetPicture call decodes the JPEG. Four grabs of each image give identical pixels and
    // cost exactly one decode in total.
    void logoDecodedOnceAcrossRepaints()
    {
        TPicture logo;
        logo.LoadFromFile(windowPicture("logo.jpg"));
        QWidget window;
        TImage image4(&window);
        image4.SetAutoSize(true);
        TImage copy(&window);
        const int before = TJPEGImage::DecodeCount();
        image4.SetPicture(&logo);
        copy.SetPicture(image4.Picture());
        QCOMPARE(TJPEGImage::DecodeCount(), before);

        QImage first;
        for (int i = 0; i < 4; ++i) {
            const QImage drawn = image4.grab().toImage();
            if (i == 0)
                first = drawn;
            QCOMPARE(drawn, first);
            copy.grab();
        }
        QCOMPARE(TJPEGImage::DecodeCount(), before + 1);
    }

    // Graphics are compared by pointer. Changing image3's picture must leave both image1's and
    // image2's pictures untouched.
    void lookCopiesStayApart()
    {
        ButtonWindow button(m_normal, m_pressed);
        QCOMPARE(button.image2->Picture()->Graphic(), m_normal.Graphic());
        button.image3->SetPicture(button.image1->Picture());
        QCOMPARE(button.image3->Picture()->Graphic(), m_pressed.Graphic());
        QCOMPARE(button.image1->Picture()->Graphic(), m_pressed.Graphic());
        QCOMPARE(button.image2->Picture()->Graphic(), m_normal.Graphic());

        // A null picture empties image3's picture, but Picture() still returns an object. The size
        // stays 120x29 even with AutoSize on.
        button.image3->SetPicture(nullptr);
        QCOMPARE(button.image3->Picture()->Graphic(), nullptr);
        QCOMPARE(button.image3->size(), QSize(120, 29));
        QCOMPARE(button.image1->Picture()->Graphic(), m_pressed.Graphic());
    }

    // The shortcut typed into any control of the button's window is a left
    // click in the middle of the button; it never reaches that control. Other
    // keys, and the shortcut in another window, leave the button alone.
    void shortCutClicks_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("otherWindow");
        QTest::addColumn<bool>("clicks");

        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                     << true;
        QTest::newRow("Ctrl+Enter of the keypad")
            << int(Qt::Key_Enter) << (Qt::ControlModifier | Qt::KeypadModifier) << false << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << false;
        QTest::newRow("Enter of the keypad")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << false;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false << false;
        QTest::newRow("Ctrl+Shift+Return")
            << int(Qt::Key_Return) << (Qt::ControlModifier | Qt::ShiftModifier) << false << false;
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                    << false;
        QTest::newRow("Ctrl+Return in another window")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true << false;
    }

    // The expected log puts the shortcut's synthetic click at 59,14 of the 120x29 button.
    void shortCutClicks()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, otherWindow);
        QFETCH(bool, clicks);

        ButtonWindow button(m_normal, m_pressed);
        button.image3->SetShortCut("Ctrl+Return");
        auto* box = new QLineEdit(&button.window);
        QWidget other;
        auto* otherBox = new QLineEdit(&other);
        QStringList reached;
        // Both edit boxes log into the same list, so any key that reaches a box as Return shows up
        // as "return".
        for (QLineEdit* target : {box, otherBox})
            connect(target, &QLineEdit::returnPressed, target, [&reached] { reached << "return"; });
        button.window.show();
        other.show();

        // keyClick sends a press and a release to the chosen box in the chosen window.
        QTest::keyClick(otherWindow ? otherBox : box, Qt::Key(key), modifiers);
        const QStringList click{"down L 59,14 l", "click P", "up L 59,14 -"};
        QCOMPARE(button.log, clicks ? click : QStringList());
        const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
        // A Return or Enter that the shortcut consumed must not reach the box. Ctrl+Space is not a
        // return key, so it never shows up.
        QCOMPARE(reached, isReturn && !clicks ? QStringList{"return"} : QStringList());
        // After a shortcut click the button shows its normal look again.
        QCOMPARE(button.look(), QLatin1Char('N'));
    }

    // Held down, the shortcut clicks once; while a modal box is up, not at all;
    // with the shortcut taken away, it is an ordinary key again.
    void shortCutRepeatsModalsAndRemoval()
    {
        ButtonWindow button(m_normal, m_pressed);
        button.image3->SetShortCut("Ctrl+Enter");
        // The shortcut text is normalised, so "Ctrl+Enter" reads back as "Ctrl+Return".
        QCOMPARE(button.image3->ShortCut(), std::string("Ctrl+Return"));
        auto* box = new QLineEdit(&button.window);
        button.window.show();

        // The last argument is the auto-repeat flag: false for the first press, true for the
        // repeats.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QString(), false);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QString(), true);
        QApplication::sendEvent(box, &press);
        QApplication::sendEvent(box, &repeat);
        QApplication::sendEvent(box, &repeat);
        // Three log lines are exactly one down, click and up, so the two repeats added nothing.
        QCOMPARE(button.log.size(), 3);

        {
            // The modal box exists only inside this block and is destroyed before the shortcut is
            // removed.
            QMessageBox modal(QMessageBox::Critical, QStringLiteral("Тарвек"), QStringLiteral("a box"),
                              QMessageBox::Ok);
            modal.setWindowModality(Qt::ApplicationModal);
            modal.show();
            QVERIFY(QApplication::activeModalWidget() == &modal);
            QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
            QCOMPARE(button.log.size(), 3);
        }

        // An empty string removes the shortcut.
        button.image3->SetShortCut("");
        QCOMPARE(button.image3->ShortCut(), std::string());
        QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(button.log.size(), 3);
    }

    // setProperty returns true only for a property the meta-object declares, so each QVERIFY
    // checks that the property exists under that name.
    void propertiesSetByName()
    {
        QWidget window;
        TImage image(&window);
        QVERIFY(image.setProperty("AutoSize", true));
        QVERIFY(image.setProperty("Transparent", true));
        QVERIFY(image.setProperty("Picture", QVariant::fromValue(&m_pressed)));
        int clicks = 0;
        QVERIFY(image.setProperty("OnClick", QVariant::fromValue(TNotifyEvent([&](QObject*) { ++clicks; }))));
        // AutoSize with the pressed bitmap resizes the image to 120x29.
        QCOMPARE(image.size(), QSize(120, 29));
        QVERIFY(image.Transparent());
        QCOMPARE(image.Picture()->Graphic(), m_pressed.Graphic());
        // Reading the property back gives the image's own picture object, the same one Picture()
        // returns.
        QCOMPARE(image.property("Picture").value<TPicture*>(), image.Picture());

        // The click lands at 5,5, inside the image, so the handler set by name runs once.
        QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(clicks, 1);
    }

private:
    // Counts the paint events of the widget it is installed on. The referenced int must outlive
    // the filter; both are locals of the same test.
    class PaintCounter : public QObject {
    public:
        explicit PaintCounter(int& paints)
            : m_paints(paints)
        {
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++m_paints;
            // Returning false lets the paint go ahead as normal.
            return false;
        }

    private:
        int& m_paints;
    };

    TPicture m_normal;
    TPicture m_pressed;
};

// QTEST_MAIN creates the application object and runs every private slot, each _data slot feeding
// its test.
QTEST_MAIN(TestImage)
#include "tst_image.moc"
