#include "tests/support/MessageBoxProbe.h"

#include "framework/TApplication.h"
#include "framework/TDispatch.h"
#include "framework/TEdit.h"
#include "framework/TForm.h"
#include "tests/support/MessageLog.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestDir.h"

#include <QtTest>

#include <memory>
#include <stdexcept>
#include <string>

class TRunForm;
TRunForm* Form1 = nullptr;

// A main window read from a layout file the test writes.
class TRunForm : public TForm {
    Q_OBJECT

public:
    static inline QString layoutPath;
    static inline bool failInCreate = false;

    QString LayoutResource() const override { return layoutPath; }

    Q_INVOKABLE void FormCreate(QObject* Sender)
    {
        ++creates;
        senderWasSelf = Sender == this;
        globalWasSet = Form1 == this;
        visibleDuringCreate = isVisible();
        editDuringCreate = Edit1 != nullptr;
        if (failInCreate)
            throw std::runtime_error("Cannot create");
        createFinished = true;
    }

    int creates = 0;
    bool senderWasSelf = false;
    bool globalWasSet = false;
    bool visibleDuringCreate = true;
    bool editDuringCreate = false;
    bool createFinished = false;
    TEdit* Edit1 = nullptr;

protected:
    void Loaded() override { Edit1 = FindControl<TEdit>("Edit1"); }
};

class TestApplication : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TApplication> m_application;

    void writeLayout(TestDir& dir)
    {
        TRunForm::layoutPath = QString::fromStdString(dir.makeFile("TRunForm.layout", R"(TRunForm Form1 {
    BorderStyle = bsDialog; ClientWidth = 200; ClientHeight = 100
    Visible = true
    OnCreate = FormCreate
    TEdit Edit1 { TabOrder = 0 }
}
)"));
    }

private slots:
    void init()
    {
        m_application = std::make_unique<TApplication>();
        m_application->SetTitle("Тарвек");
    }

    void cleanup()
    {
        m_application.reset();
        Form1 = nullptr;
        TRunForm::failInCreate = false;
    }

    void startsWithTheProgramNameAndItsSettings()
    {
        m_application.reset();
        TApplication fresh;
        QCOMPARE(fresh.Title(), std::string("framework_tst_application"));
        QVERIFY(fresh.Icon().availableSizes().contains(QSize(32, 32)));
        QCOMPARE(QApplication::windowIcon().cacheKey(), fresh.Icon().cacheKey());
        QCOMPARE(fresh.HintPause(), 500);
        QCOMPARE(fresh.HintShortPause(), 0);
        QCOMPARE(fresh.HintHidePause(), 2500);
        QVERIFY(fresh.ShowHint());
    }

    // The error box for whatever a handler throws: the title as caption, the
    // stop icon, one OK button, the message as plain text with the full-stop
    // rule; after OK the caller goes on.
    void errorBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << "'abc' is not a valid integer value"
                                          << "'abc' is not a valid integer value.";
        QTest::newRow("ends in a full stop") << "Done."
                                             << "Done.";
        QTest::newRow("ends in an exclamation mark") << "Stop!"
                                                     << "Stop!";
        QTest::newRow("ends in a closing parenthesis") << "(x)"
                                                       << "(x)";
        QTest::newRow("ends in a slash, just after the full stop") << "C:/"
                                                                   << "C:/.";
        QTest::newRow("ends in Cyrillic") << "Ошибка"
                                          << "Ошибка.";
        QTest::newRow("ends beyond the basic plane") << "Smile 😀"
                                                     << "Smile 😀.";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("markup stays text") << "<b>bold</b>"
                                           << "<b>bold</b>.";
    }

    void errorBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        MessageBoxProbe probe;
        QVERIFY_THROWS_NO_EXCEPTION(TDispatch::Run([&] { throw std::invalid_argument(message.toStdString()); }));
        QCOMPARE(probe.boxes().size(), std::size_t(1));
        const MessageBoxProbe::Box& box = probe.boxes().front();
        QCOMPARE(box.title, QString("Тарвек"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttonCount, 1);
        QVERIFY(box.hasOk);
        QCOMPARE(box.text, shown);
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.modality, Qt::ApplicationModal);
        QVERIFY(box.parentless);
    }

    // A handler that returns runs once, right away, and shows nothing.
    void handlerThatReturnsShowsNoBox()
    {
        MessageBoxProbe probe;
        int ran = 0;
        TDispatch::Run([&] { ++ran; });
        QCOMPARE(ran, 1);
        QVERIFY(probe.boxes().empty());
    }

    void errorBoxForAnythingThrown()
    {
        MessageBoxProbe probe;
        TDispatch::Run([] { throw 42; });
        QCOMPARE(probe.boxes().size(), std::size_t(1));
        QCOMPARE(probe.boxes().front().text, QString("Unknown exception."));
    }

    // Each handler that throws gets its own box, and the handlers that do not
    // throw run as before.
    void goesOnAfterEachError()
    {
        MessageBoxProbe probe;
        int ran = 0;
        TDispatch::Run([] { throw std::runtime_error("first"); });
        TDispatch::Run([&] { ++ran; });
        TDispatch::Run([] { throw std::runtime_error("second"); });
        TDispatch::Run([&] { ++ran; });
        QCOMPARE(ran, 2);
        QCOMPARE(probe.boxes().size(), std::size_t(2));
        QCOMPARE(probe.boxes()[1].text, QString("second."));
    }

    // When the event loops are told to end while the box is up (a close
    // request or a signal that ends the program), the box ends with them.
    void errorBoxEndsWhenTheEventLoopsEnd()
    {
        QTimer endLoops;
        endLoops.setSingleShot(true);
        connect(&endLoops, &QTimer::timeout, [] { QCoreApplication::exit(0); });
        endLoops.start(50);
        // Should the box wait on regardless, OK is pressed after a while.
        std::unique_ptr<MessageBoxProbe> probe;
        QTimer answerLater;
        answerLater.setSingleShot(true);
        connect(&answerLater, &QTimer::timeout, [&probe] { probe = std::make_unique<MessageBoxProbe>(); });
        answerLater.start(2000);
        QElapsedTimer elapsed;
        elapsed.start();
        Application->ShowMessageBox("message");
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
    }

    // Without an application the error goes to Qt's message log, whose
    // handler in the program writes it to standard error.
    void withoutAnApplicationErrorsGoToTheMessageLog()
    {
        m_application.reset();
        QVERIFY(Application == nullptr);
        MessageBoxProbe probe;
        TestDir dir;
        StderrCapture capture(dir.pathOf("stderr.txt"));
        QStringList taken;
        {
            const MessageLog log;
            QVERIFY_THROWS_NO_EXCEPTION(TDispatch::Run([] { throw std::runtime_error("nobody to show it to"); }));
            QVERIFY_THROWS_NO_EXCEPTION(TDispatch::Run([] { throw 1; }));
            taken = log.taken();
        }
        QCOMPARE(taken, QStringList({"warning: nobody to show it to", "warning: Unknown exception"}));
        QCOMPARE(capture.finish(), std::string());
        QVERIFY(probe.boxes().empty());
    }

    // Start-up as the program does it: the form is stored before it is
    // built, FormCreate runs once with the layout read and the window still
    // hidden, the window then shows itself, and closing it ends the loop with 0.
    void createFormThenRunUntilClosed()
    {
        TestDir dir;
        writeLayout(dir);
        m_application->CreateForm(Form1);
        QVERIFY(Form1 != nullptr);
        QCOMPARE(m_application->MainForm(), Form1);
        QCOMPARE(Form1->creates, 1);
        QVERIFY(Form1->senderWasSelf);
        QVERIFY(Form1->globalWasSet);
        QVERIFY(!Form1->visibleDuringCreate);
        QVERIFY(Form1->editDuringCreate);
        QVERIFY(Form1->isVisible());

        QTimer::singleShot(50, Form1, [] { Form1->close(); });
        QCOMPARE(m_application->Run(), 0);
        QCOMPARE(Form1->creates, 1);
    }

    // Only the main form's close ends the loop; another form closes alone.
    void closingAnotherFormLeavesTheLoopRunning()
    {
        TestDir dir;
        writeLayout(dir);
        m_application->CreateForm(Form1);
        TRunForm* second = nullptr;
        m_application->CreateForm(second);
        QCOMPARE(m_application->MainForm(), Form1);
        bool mainOpenAfterSecondClosed = false;
        QTimer::singleShot(50, second, [second] { second->close(); });
        QTimer::singleShot(150, Form1, [&mainOpenAfterSecondClosed] {
            mainOpenAfterSecondClosed = Form1->isVisible();
            Form1->close();
        });
        QCOMPARE(m_application->Run(), 0);
        QVERIFY(mainOpenAfterSecondClosed);
        QVERIFY(!second->isVisible());
    }

    void errorInFormCreateIsShownAndStartUpGoesOn()
    {
        TestDir dir;
        writeLayout(dir);
        TRunForm::failInCreate = true;
        MessageBoxProbe probe;
        m_application->CreateForm(Form1);
        QCOMPARE(probe.boxes().size(), std::size_t(1));
        QCOMPARE(probe.boxes().front().text, QString("Cannot create."));
        QVERIFY(!Form1->createFinished);
        QVERIFY(Form1->isVisible());
    }

    void brokenLayoutStopsCreateForm()
    {
        TestDir dir;
        TRunForm::layoutPath = QString::fromStdString(dir.makeFile("TRunForm.layout", "TRunForm Form1 { Colour = 1 }"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_application->CreateForm(Form1));
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
