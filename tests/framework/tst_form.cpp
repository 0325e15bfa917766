/*
 * Tests how a form built from a layout file behaves: its dialog frame and placement, how it is
 * kept inside the screen's work area, its colour and font, label sizing, and keyboard and mouse
 * focus movement between edit boxes. Each test gets a fresh TApplication and a temporary
 * directory. TFocusForm is created from a layout written there in init. TPlacedForm is given its
 * own layout per data row. Keys and clicks are sent with QTest to whichever widget holds focus,
 * and the results are read back through the form's control pointers.
 */
#include "framework/TApplication.h"
#include "framework/TEdit.h"
#include "framework/TForm.h"
#include "framework/TLabel.h"
#include "tests/support/TestDir.h"

#include <QLineEdit>
#include <QtTest>

#include <memory>
#include <string>

// A window laid out like the main window's frame, with three edit boxes
// created in another order than their tab order, and a label.
class TFocusForm : public TForm {
    Q_OBJECT

public:
    // Set before CreateForm so that LayoutResource points the form at the layout file just written
    // into the test directory.
    static inline QString layoutPath;

    QString LayoutResource() const override { return layoutPath; }

    TEdit* Edit1 = nullptr;
    TEdit* Edit2 = nullptr;
    TEdit* Edit3 = nullptr;
    TLabel* Label1 = nullptr;

protected:
    // Fills the control pointers by the names the layout gives them; until this has run, all four
    // stay null.
    void Loaded() override
    {
        Edit1 = FindControl<TEdit>("Edit1");
        Edit2 = FindControl<TEdit>("Edit2");
        Edit3 = FindControl<TEdit>("Edit3");
        Label1 = FindControl<TLabel>("Label1");
    }
};

// A bare dialog window whose layout asks for a place and a size.
class TPlacedForm : public TForm {
    Q_OBJECT

public:
    static inline QString layoutPath;

    QString LayoutResource() const override { return layoutPath; }
};

// The title starts with a run of 63 spaces, so the exact comparison in frameSizeAndPlace checks
// that leading spaces survive into the window title.
const std::string caption = std::string(63, ' ') + "Тарвек";

class TestForm : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TApplication> m_application;
    std::unique_ptr<TestDir> m_dir;
    TFocusForm* m_form = nullptr;

    QWidget* focus() const { return QApplication::focusWidget(); }

    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // Compares the selection with the whole text; an edit box with empty text would pass even with
    // nothing selected.
    static bool wholeTextSelected(const TEdit* edit)
    {
        return edit->LineEdit()->selectedText() == QString::fromStdString(edit->Text());
    }

private slots:
    // The layout declares Edit3, Edit1 and Edit2 in that order, but their TabOrder values make the
    // sequence Edit1, Edit2, Edit3. Only Edit1 has AutoSelect switched off.
    void init()
    {
        m_application = std::make_unique<TApplication>();
        m_dir = std::make_unique<TestDir>();
        TFocusForm::layoutPath = QString::fromStdString(m_dir->makeFile(
            "TFocusForm.layout",
            "TFocusForm Form1 {\n"
            "  Left = 232; Top = 114\n"
            "  BorderStyle = bsDialog; ClientWidth = 572; ClientHeight = 458\n"
            "  Caption = \""
                + caption
                + "\"\n"
                  "  Color = clGradientInactiveCaption\n"
                  "  Visible = true\n"
                  "  TLabel Label1 { Left = 72; Top = 352; Caption = \"Название файла\" }\n"
                  "  TEdit Edit3 { Left = 72; Top = 376; Width = 145; Height = 21; TabOrder = 2; Text = "
                  "\"Zandrels_collections\" }\n"
                  "  TEdit Edit1 { Left = 392; Top = 376; Width = 65; Height = 21; TabOrder = 0; Text = \".Jpg\"; "
                  "AutoSelect = false }\n"
                  "  TEdit Edit2 { Left = 256; Top = 376; Width = 65; Height = 21; TabOrder = 1; Text = \"00000\" }\n"
                  "}\n"));
        // CreateForm fills m_form through its argument, which is why the pointer is used on the
        // next line.
        m_application->CreateForm(m_form);
        m_form->activateWindow();
        // The focus tests rely on the activation focus, so each test waits until the window is
        // really active.
        QVERIFY(QTest::qWaitForWindowActive(m_form));
    }

    // The application is reset before the directory, and m_form is only cleared here, not deleted.
    void cleanup()
    {
        m_application.reset();
        m_dir.reset();
        m_form = nullptr;
    }

    // The dialog frame: close box only, a fixed client area of exactly the
    // layout's size, the outer corner at the layout's place.
    void frameSizeAndPlace()
    {
        QCOMPARE(m_form->size(), QSize(572, 458));
        QCOMPARE(m_form->minimumSize(), QSize(572, 458));
        QCOMPARE(m_form->maximumSize(), QSize(572, 458));
        const Qt::WindowFlags flags = m_form->windowFlags();
        // Masking keeps just the window type bits, which must be a plain Window rather than a
        // dialog or tool type.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));
        // Left and Top place the outer frame corner, while the size checks above are on the client
        // area.
        QCOMPARE(m_form->frameGeometry().topLeft(), QPoint(232, 114));
        QCOMPARE(m_form->windowTitle(), QString::fromStdString(caption));
    }

    // Shown, the window stays inside the work area, moved as little as it
    // can be; along an axis where it is longer than the area it starts where
    // the area does. The test's screen is 1024 x 768.
    void keptInsideTheWorkArea_data()
    {
        QTest::addColumn<QPoint>("asked");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");

        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize main(572, 458);
        // QRect::right() is left + width - 1, so adding one gives the first column past the area;
        // bottom is derived the same way.
        const int right = area.right() + 1;
        const int bottom = area.bottom() + 1;
        QTest::newRow("fits where it asks") << QPoint(232, 114) << main << QPoint(232, 114);
        // With a 1024-wide area starting at 0, right is 1024, so the ask of 924 is pulled back to
        // 1024 - 572 = 452 and y stays as asked.
        QTest::newRow("past the right edge") << QPoint(right - 100, 114) << main << QPoint(right - 572, 114);
        QTest::newRow("past the bottom edge") << QPoint(232, bottom - 7) << main << QPoint(232, bottom - 458);
        QTest::newRow("past both far edges")
            << QPoint(right - 1, bottom - 1) << main << QPoint(right - 572, bottom - 458);
        QTest::newRow("before the top-left corner")
            << QPoint(area.left() - 50, area.top() - 20) << main << area.topLeft();
        // Only the too-tall axis snaps to the area's top; x keeps the asked 232.
        QTest::newRow("taller than the area")
            << QPoint(232, 114) << QSize(572, area.height() + 10) << QPoint(232, area.top());
        // Being too wide puts x at the area's left, and y is moved up just enough to fit: bottom -
        // 458.
        QTest::newRow("wider than the area, past the bottom")
            << QPoint(232, bottom - 100) << QSize(area.width() + 1, 458) << QPoint(area.left(), bottom - 458);
        QTest::newRow("larger than the area") << QPoint(232, 114) << area.size() + QSize(10, 10) << area.topLeft();
    }

    void keptInsideTheWorkArea()
    {
        QFETCH(QPoint, asked);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);

        // Each data row writes its own layout, with %1 to %4 filled from the row's place and
        // client size.
        TPlacedForm::layoutPath = QString::fromStdString(
            m_dir->makeFile("TPlacedForm.layout",
                            QStringLiteral("TPlacedForm Form2 {\n"
                                           "  Left = %1; Top = %2\n"
                                           "  BorderStyle = bsDialog; ClientWidth = %3; ClientHeight = %4\n"
                                           "  Visible = true\n"
                                           "}\n")
                                .arg(asked.x())
                                .arg(asked.y())
                                .arg(size.width())
                                .arg(size.height())
                                .toStdString()));
        TPlacedForm* placed = nullptr;
        m_application->CreateForm(placed);
        QVERIFY(QTest::qWaitForWindowExposed(placed));
        QCOMPARE(placed->frameGeometry().topLeft(), expected);
        // The client size must stay as the layout asks, even when it is larger than the work area;
        // only the place changes.
        QCOMPARE(placed->size(), size);
    }

    void colourAndFont()
    {
        QCOMPARE(m_form->palette().color(QPalette::Window), QColor(215, 228, 242));
        // QFontInfo reports the font actually matched, so this fails if the requested family had
        // to be substituted.
        QCOMPARE(QFontInfo(m_form->font()).family(), QString("Liberation Sans"));
        QCOMPARE(QFontInfo(m_form->font()).pixelSize(), 11);
        QCOMPARE(QFontInfo(m_form->Edit1->LineEdit()->font()).pixelSize(), 11);
    }

    // The label is its text's size in the window's font, and is drawn on the
    // window's own surface: around the glyphs the window colour shows.
    void labelSizedToItsTextOnTheWindowSurface()
    {
        const QFontMetrics metrics(m_form->font());
        // An auto-sized label is exactly its caption's advance wide and one font-metrics line
        // high.
        QCOMPARE(m_form->Label1->Width(), metrics.horizontalAdvance(QString("Название файла")));
        QCOMPARE(m_form->Label1->Height(), metrics.height());
        const QImage picture = m_form->grab().toImage();
        // Sampling the label's top-left corner shows the window colour, so the label paints no
        // background of its own.
        QCOMPARE(picture.pixelColor(m_form->Label1->geometry().topLeft()), QColor(215, 228, 242));

        // Changing the caption resizes the label again to the new text.
        m_form->Label1->SetCaption("Формат");
        QCOMPARE(m_form->Label1->Width(), metrics.horizontalAdvance(QString("Формат")));
    }

    void activationFocusesTabOrderZeroWithoutSelecting()
    {
        // Edit1 has focus after activation because it has TabOrder 0, even though the layout
        // creates Edit3 first.
        QCOMPARE(focus(), m_form->Edit1->LineEdit());
        QVERIFY(m_form->Edit1->LineEdit()->selectedText().isEmpty());
    }

    // Tab goes 0, 1, 2 and back to 0; Shift+Tab the other way round. An edit
    // box with AutoSelect selects its whole text when Tab enters it.
    void tabWrapsThroughTheTabOrder()
    {
        press(Qt::Key_Tab);
        QCOMPARE(focus(), m_form->Edit2->LineEdit());
        QVERIFY(wholeTextSelected(m_form->Edit2));
        press(Qt::Key_Tab);
        QCOMPARE(focus(), m_form->Edit3->LineEdit());
        QVERIFY(wholeTextSelected(m_form->Edit3));
        press(Qt::Key_Tab);
        QCOMPARE(focus(), m_form->Edit1->LineEdit());
        // Edit1 has AutoSelect off, so wrapping back into it selects nothing.
        QVERIFY(m_form->Edit1->LineEdit()->selectedText().isEmpty());

        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), m_form->Edit3->LineEdit());
        QVERIFY(wholeTextSelected(m_form->Edit3));
        // Backtab with Shift, which is how some platforms deliver Shift+Tab, must also move back
        // one step.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focus(), m_form->Edit2->LineEdit());
    }

    void tabWithCtrlOrAltDoesNotMove_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Ctrl+Tab") << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Alt+Tab") << Qt::KeyboardModifiers(Qt::AltModifier);
        QTest::newRow("Ctrl+Shift+Tab") << (Qt::ControlModifier | Qt::ShiftModifier);
    }

    void tabWithCtrlOrAltDoesNotMove()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        // Starting from Edit2 means a wrong move in either direction would show up as a different
        // focus widget.
        press(Qt::Key_Tab);
        QCOMPARE(focus(), m_form->Edit2->LineEdit());
        press(Qt::Key_Tab, modifiers);
        QCOMPARE(focus(), m_form->Edit2->LineEdit());
    }

    // A click enters an AutoSelect edit box without selecting; the keyboard
    // entering it afterwards selects.
    void mouseEntrySelectsNothing()
    {
        QLineEdit* box = m_form->Edit3->LineEdit();
        // Clicks 5 pixels from the left edge at half the box's height, inside the text area.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, box->height() / 2));
        QCOMPARE(focus(), box);
        QVERIFY(box->selectedText().isEmpty());

        // Tab from Edit3 wraps to Edit1, and Shift+Tab comes back to Edit3, so the box is
        // re-entered by the keyboard this time.
        press(Qt::Key_Tab);
        press(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), box);
        QVERIFY(wholeTextSelected(m_form->Edit3));
    }

    void hiddenControlsAreSkipped()
    {
        // With Edit2 hidden, Tab from Edit1 must go straight to Edit3.
        m_form->Edit2->SetVisible(false);
        press(Qt::Key_Tab);
        QCOMPARE(focus(), m_form->Edit3->LineEdit());
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT classes live in this
// .cpp file.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
