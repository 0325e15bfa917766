/*
 * Qt Test cases for TLayoutReader, which builds a form, its controls, their properties and event
 * bindings from a brace-structured layout text. TLinkProbe and TLayoutForm are test-only types:
 * the probe has a property that links to an edit box, and the form has invokable handlers of the
 * notify and mouse shapes that record each call. The tests read text or files into a TLayoutForm
 * and check property values, child order, links, pictures and bound handlers. A table of malformed
 * layouts then checks each ELayoutError's message and its "name:line: " prefix. TLinkProbe is
 * registered in initTestCase, before any layout names it.
 */
#include "framework/ELayoutError.h"
#include "framework/TClassRegistry.h"
#include "framework/TEdit.h"
#include "framework/TForm.h"
#include "framework/TImage.h"
#include "framework/TLabel.h"
#include "framework/TLayoutReader.h"
#include "tests/support/TestDir.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

// A control kind of the test's own with a link to an edit box, as the
// panels link to each other.
class TLinkProbe : public TControl {
    Q_OBJECT
    Q_PROPERTY(TEdit* Partner READ Partner WRITE SetPartner)

public:
    explicit TLinkProbe(QWidget* parent = nullptr)
        : TControl(parent)
    {
    }

    // The read and write pair behind the Partner property. The layout sets it from a control's
    // name.
    TEdit* Partner() const { return m_partner; }
    void SetPartner(TEdit* partner) { m_partner = partner; }

private:
    TEdit* m_partner = nullptr;
};

// A window with handlers of both event shapes, each recording its call.
class TLayoutForm : public TForm {
    Q_OBJECT

public:
    // Q_INVOKABLE registers these methods with the meta-object, so they can be found by name.
    Q_INVOKABLE void FormCreate(QObject* Sender) { calls.push_back({"FormCreate", Sender}); }
    Q_INVOKABLE void Image3Click(QObject* Sender) { calls.push_back({"Image3Click", Sender}); }
    Q_INVOKABLE void Image3MouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
    {
        calls.push_back({"Image3MouseDown", Sender});
        lastButton = Button;
        lastShift = Shift;
        lastX = X;
        lastY = Y;
    }
    // Always throws, for the test where an exception passes through a bound handler.
    Q_INVOKABLE void Fails(QObject*) { throw std::runtime_error("'abc' is not a valid integer value"); }

    // Each call records which handler ran and the sender it got.
    struct Call {
        std::string handler;
        QObject* sender;
    };
    std::vector<Call> calls;
    // The mouse handler's last arguments, kept so the test can check they arrive unchanged.
    TMouseButton lastButton = TMouseButton::mbLeft;
    TShiftState lastShift = 0;
    int lastX = 0;
    int lastY = 0;
};

class TestLayoutReader : public QObject {
    Q_OBJECT

private:
    // Root for picture paths, taken from the environment.
    static std::string sourceDir() { return qEnvironmentVariable("TARVEK_SOURCE_DIR").toStdString(); }

    static std::string wrap(const std::string& body) { return "TLayoutForm Form1 {\n" + body + "\n}\n"; }

private slots:
    // The probe kind must be registered before any layout names it.
    void initTestCase() { RegisterClass<TLinkProbe>(); }

    // A whole small window: the form's own settings, controls of every
    // framework kind in order, a link to a control written after it, a
    // picture, and events bound to the form's handlers.
    void buildsTheFormFromText()
    {
        const std::string picture = sourceDir() + "/resources/window/button-normal.bmp";
        // Statements are separated by semicolons or by whitespace alike. The Caption escapes give
        // the value `  Тарвек "q" \`, keeping its leading spaces. Probe links to Edit1, which is
        // written after it.
        const std::string layout = "// The test window.\n"
                                   "TLayoutForm Form1 {\n"
                                   "    Left = 232; Top = 114\n"
                                   "    BorderStyle = bsDialog\n"
                                   "    ClientWidth = 300\n"
                                   "    ClientHeight = 200\n"
                                   "    Caption = \"  Тарвек \\\"q\\\" \\\\\"\n"
                                   "    Color = clGradientInactiveCaption\n"
                                   "    OnCreate = FormCreate\n"
                                   "    TLinkProbe Probe { Partner = Edit1 }\n"
                                   "    TImage Image3 {\n"
                                   "        Left = 20 Top = 30 Width = 5 Height = 5\n"
                                   "        AutoSize = true\n"
                                   "        Picture = file \""
            + picture
            + "\"\n"
              "        Transparent = true\n"
              "        OnClick = Image3Click\n"
              "        OnMouseDown = Image3MouseDown\n"
              "    }\n"
              "    TEdit Edit1 {\n"
              "        Left = 40; Top = 50; Width = 65; Height = 21\n"
              "        Text = \".Jpg\"; AutoSelect = false\n"
              "        TabOrder = 0; Hint = \"Указываем\"; ShowHint = true\n"
              "        Frame = Flat2\n"
              "        Visible = false\n"
              "    }\n"
              "}\n";
        TLayoutForm form;
        // The third argument names the source in error messages.
        TLayoutReader::ReadFromText(&form, layout, "test.layout");

        QCOMPARE(form.objectName(), QString("Form1"));
        QCOMPARE(form.Left(), 232);
        QCOMPARE(form.Top(), 114);
        QCOMPARE(form.BorderStyle(), TForm::bsDialog);
        QCOMPARE(form.ClientWidth(), 300);
        QCOMPARE(form.Caption(), std::string("  Тарвек \"q\" \\"));
        QCOMPARE(form.Color(), TForm::clGradientInactiveCaption);

        // Direct children come in the order the layout writes them.
        const QList<TControl*> controls = form.findChildren<TControl*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(controls.size(), 3);
        QCOMPARE(controls[0]->objectName(), QString("Probe"));
        QCOMPARE(controls[1]->objectName(), QString("Image3"));
        QCOMPARE(controls[2]->objectName(), QString("Edit1"));

        auto* edit = form.FindControl<TEdit>("Edit1");
        QCOMPARE(edit->Text(), std::string(".Jpg"));
        QVERIFY(!edit->AutoSelect());
        QCOMPARE(edit->geometry(), QRect(40, 50, 65, 21));
        QCOMPARE(edit->Hint(), std::string("Указываем"));
        QVERIFY(edit->ShowHint());
        QCOMPARE(edit->TabOrder(), 0);
        QCOMPARE(edit->Frame(), TFrame::Flat2);
        QVERIFY(!edit->Visible());

        QCOMPARE(form.FindControl<TLinkProbe>("Probe")->Partner(), edit);

        auto* image = form.FindControl<TImage>("Image3");
        QCOMPARE(image->Picture()->Width(), 120);
        // AutoSize overrides Width = 5 and Height = 5 with the bitmap's 120x29, and the position
        // stays 20,30.
        QCOMPARE(image->geometry(), QRect(20, 30, 120, 29));
        QVERIFY(image->Transparent());

        QVERIFY(form.OnCreate());
        // Calling the bound handlers directly checks that senders and arguments pass through
        // unchanged, including the negative Y.
        form.OnCreate()(&form);
        image->OnClick()(image);
        image->OnMouseDown()(image, TMouseButton::mbRight, ssShift | ssDouble, 7, -1);
        QCOMPARE(form.calls.size(), std::size_t(3));
        QCOMPARE(form.calls[0].handler, std::string("FormCreate"));
        QCOMPARE(form.calls[0].sender, &form);
        QCOMPARE(form.calls[1].handler, std::string("Image3Click"));
        QCOMPARE(form.calls[1].sender, image);
        QCOMPARE(form.calls[2].handler, std::string("Image3MouseDown"));
        QCOMPARE(form.lastButton, TMouseButton::mbRight);
        QCOMPARE(form.lastShift, TShiftState(ssShift | ssDouble));
        QCOMPARE(form.lastX, 7);
        QCOMPARE(form.lastY, -1);
    }

    // What a bound handler throws reaches the caller of the event, which is
    // the control's dispatch point, rather than being lost inside Qt.
    void boundHandlerPassesItsExceptionOn()
    {
        TLayoutForm form;
        TLayoutReader::ReadFromText(&form, wrap("OnCreate = Fails"), "test.layout");
        // The std::runtime_error thrown by Fails must come out of the bound OnCreate call.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, form.OnCreate()(&form));
    }

    // A layout read from a file finds pictures beside it.
    void readsFromAFileWithPicturesBesideIt()
    {
        TestDir dir;
        // A copy of the bitmap goes into a temporary folder beside the layout, so the relative
        // name "pressed.bmp" has to resolve against the layout file's own directory.
        const std::string bitmap = TestDir::readFile(sourceDir() + "/resources/window/button-pressed.bmp");
        dir.makeFile("window/pressed.bmp", bitmap);
        const std::string path = dir.makeFile("window/test.layout",
                                              wrap("TImage Image1 { Picture = file \"pressed.bmp\" Visible = false }"));
        TLayoutForm form;
        TLayoutReader::ReadFromFile(&form, QString::fromStdString(path));
        auto* image = form.FindControl<TImage>("Image1");
        QCOMPARE(image->Picture()->Height(), 29);
        QVERIFY(!image->Visible());
    }

    void missingFileIsAnError()
    {
        TLayoutForm form;
        // A Qt resource path that does not exist must raise ELayoutError.
        QVERIFY_THROWS_EXCEPTION(ELayoutError, TLayoutReader::ReadFromFile(&form, ":/layouts/Missing.layout"));
    }

    // A label's AutoSize outlasts a Width written after its caption.
    void labelKeepsItsTextSizeAfterLoading()
    {
        TLayoutForm form;
        // Width and Height come after the caption, yet the label keeps the size of its text in its
        // own font.
        TLayoutReader::ReadFromText(&form, wrap("TLabel Label1 { Caption = \"Формат файла\" Width = 300 Height = 40 }"),
                                    "test.layout");
        auto* label = form.FindControl<TLabel>("Label1");
        const QFontMetrics metrics(label->font());
        QCOMPARE(label->Width(), metrics.horizontalAdvance(QString("Формат файла")));
        QCOMPARE(label->Height(), metrics.height());
    }

    void findControlThrowsForAMissingOrOtherKind()
    {
        TLayoutForm form;
        TLayoutReader::ReadFromText(&form, wrap("TLabel Label1 { }"), "test.layout");
        // FindControl throws both for a missing name and for a control of another kind.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, form.FindControl<TLabel>("Label2"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, form.FindControl<TEdit>("Label1"));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("message");

        auto row = [](const char* name, const std::string& body, int line, const char* message) {
            QTest::newRow(name) << QString::fromStdString(wrap(body)) << line << QString(message);
        };
        row("unknown kind", "TButton Button1 { }", 2, "unknown control kind TButton");
        row("unknown property", "TEdit Edit1 {\n Colour = 5 }", 3, "TEdit has no property Colour");
        row("read-only Qt property", "TEdit Edit1 { x = 5 }", 2, "TEdit has no property x");
        row("unknown form property", "Colour = 5", 2, "TLayoutForm has no property Colour");
        row("number for a text", "TEdit Edit1 { Text = 5 }", 2, "Edit1.Text takes a text in quotes, not a number");
        row("text for a number", "TEdit Edit1 { Left = \"5\" }", 2, "Edit1.Left takes a number, not a text");
        // 2147483648 is one past the largest 32-bit int. The next row's value exceeds even 64
        // bits, so it gets a different message.
        row("number beyond 32 bits", "TEdit Edit1 { Left = 2147483648 }", 2, "fits 32 bits");
        row("number beyond 64 bits", "TEdit Edit1 { Left = 99999999999999999999 }", 2, "too large");
        row("not a number", "TEdit Edit1 { Left = 12px }", 2, "'12px' is not a number");
        row("yes for a flag", "TEdit Edit1 { AutoSelect = yes }", 2, "takes true or false");
        row("unknown key of a plain enum", "TEdit Edit1 { Frame = Flat3 }", 2,
            "Edit1.Frame takes one of None, Flat1, Flat2, not Flat3");
        row("unknown key of a Qt enum", "BorderStyle = bsNone", 2, "takes one of bsSizeable, bsDialog, not bsNone");
        row("missing handler", "OnCreate = FormCreat", 2, "TLayoutForm has no handler FormCreat");
        row("handler of the other shape", "TImage Image3 { OnClick = Image3MouseDown }", 2,
            "does not take (QObject* Sender)");
        row("text for a handler", "OnCreate = \"FormCreate\"", 2, "takes the name of a handler");
        row("link to nothing", "TLinkProbe Probe {\n\n Partner = Nobody }", 4, "there is no control named Nobody");
        row("link of the wrong kind", "TLabel Label1 { }\nTLinkProbe Probe { Partner = Label1 }", 3,
            "Probe.Partner takes a TEdit, and Label1 is a TLabel");
        row("two controls of one name", "TLabel Label1 { }\nTEdit Label1 { }", 3, "a second object is named Label1");
        row("control named as the form", "TLabel Form1 { }", 2, "a second object is named Form1");
        row("missing picture", "TImage Image1 { Picture = file \"nowhere.bmp\" }", 2,
            "cannot load the picture nowhere.bmp");
        row("name for a picture", "TImage Image1 { Picture = logo }", 2, "takes a picture: file \"...\"");
        row("missing equals", "TEdit Edit1 { Left 5 }", 2, "expected '=' after Left");
        row("missing value", "TEdit Edit1 { Left = }", 2, "expected a value, found '}'");
        row("text without its closing quote", "TEdit Edit1 { Text = \"abc }", 2, "the text has no closing quote");
        row("unknown escape", "TEdit Edit1 { Text = \"a\\qb\" }", 2, "unknown escape \\q");
        row("stray character", "TEdit Edit1 { Left = 5 @ }", 2, "unexpected character '@'");
        row("unclosed control", "TEdit Edit1 {\n Left = 5", 5, "TLayoutForm Form1 of line 1 has no closing }");

        QTest::newRow("another form's layout") << QString("\n\nTOtherForm Form2 { }") << 3
                                               << QString("the layout is for a TOtherForm, not for a TLayoutForm");
        QTest::newRow("empty layout") << QString("// nothing\n") << 2 << QString("the layout is empty");
        QTest::newRow("text after the form")
            << QString::fromStdString(wrap("") + "TEdit") << 4 << QString("expected the end of the layout");
    }

    void errors()
    {
        QFETCH(QString, layout);
        QFETCH(int, line);
        QFETCH(QString, message);
        TLayoutForm form;
        try {
            TLayoutReader::ReadFromText(&form, layout.toStdString(), "test.layout");
            // Reached only if no exception was thrown.
            QFAIL("the layout was read");
        } catch (const ELayoutError& e) {
            const QString what = QString::fromStdString(e.what());
            // Every message starts with the source name given to ReadFromText, the line, a colon
            // and a space.
            QVERIFY2(what.startsWith(QString("test.layout:%1: ").arg(line)), qPrintable(what));
            QVERIFY2(what.contains(message), qPrintable(what));
            // The line is also available from the exception itself and must match the prefix.
            QCOMPARE(e.Line(), line);
        }
    }
};

QTEST_MAIN(TestLayoutReader)
#include "tst_layoutreader.moc"
