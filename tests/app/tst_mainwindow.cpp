/*
 * Tests the main window through Qt Test: initTestCase builds the application and its form once,
 * and each test that copies points both panels at fresh folders with preparePanels, then drives
 * the button Image3 with QTest mouse events. Whether the button shows its pressed or normal look
 * is read by comparing its graphic with those of the hidden Image1 and Image2. A run is counted by
 * the modelReset signals of the destination list's item model, and checked by the names and bytes
 * in the destination folder. The form persists across tests: cleanup resets only Edit2, so a test
 * that changes Edit3 restores it itself.
 */
#include "app/TForm1.h"
#include "framework/TApplication.h"
#include "tests/support/MessageBoxProbe.h"
#include "tests/support/TestDir.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QTimer>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using platform::FolderPath;

namespace {

// Turns the names TestDir lists into a QStringList, so that QCOMPARE can compare them with a list
// literal and print both sides when they differ.
QStringList namesIn(const std::string& folder)
{
    QStringList names;
    for (const std::string& name : TestDir::namesIn(folder))
        names << QString::fromStdString(name);
    return names;
}

} // namespace

// QTest runs the private slots in declaration order on one instance, so the form and its edit
// boxes carry state from one test into the next.
class TestMainWindow : public QObject {
    Q_OBJECT

public:
    // One mouse action on the button in a sequence of buttonSequences.
    enum class Step { Press, Release, DoubleClick, Leave, Back, Right, RightUp, Middle, MiddleUp };

private:
    // Created in initTestCase and released in cleanupTestCase, so one application and its form
    // serve every test.
    std::unique_ptr<TApplication> m_application;
    // The global Form1 that Application->CreateForm fills in; it is not owned here.
    TForm1* m_form = nullptr;
    // Replaced by each preparePanels call, which destroys the previous TestDir object at that
    // point.
    std::unique_ptr<TestDir> m_dir;

    // Points both panels at fresh folders: a source with three files, an empty destination.
    void preparePanels()
    {
        m_dir = std::make_unique<TestDir>();
        m_dir->makeFile("src/a.txt", "first");
        m_dir->makeFile("src/b.txt", "second");
        m_dir->makeFile("src/c.txt", "third");
        m_dir->makeFolder("dst");
        m_form->DirectoryListBox1->SetDirectory(FolderPath(m_dir->pathOf("src")));
        m_form->DirectoryListBox2->SetDirectory(FolderPath(m_dir->pathOf("dst")));
        // A failing QCOMPARE returns only from this helper, so the calling test goes on and may
        // report further failures after this one.
        QCOMPARE(m_form->FileListBox1->Items().size(), std::size_t(3));
    }

    // The centre in Image3's own coordinates, which is the form QTest's mouse functions expect for
    // the widget they are given.
    QPoint buttonCentre() const { return m_form->Image3->rect().center(); }

    // Compares graphic pointers, not pixels: the button shows the very object held by the hidden
    // Image2 when normal, or by the hidden Image1 when pressed.
    bool showsNormalLook() const
    {
        return m_form->Image3->Picture()->Graphic() == m_form->Image2->Picture()->Graphic();
    }
    bool showsPressedLook() const
    {
        return m_form->Image3->Picture()->Graphic() == m_form->Image1->Picture()->Graphic();
    }

private slots:
    // The application has to exist before the global Application is used, and the window must be
    // exposed before mouse events can reach its controls.
    void initTestCase()
    {
        m_application = std::make_unique<TApplication>();
        Application->SetTitle("Тарвек");
        Application->CreateForm(Form1);
        m_form = Form1;
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
    }

    void cleanupTestCase() { m_application.reset(); }

    // Every test starts from the start number the window starts with.
    void cleanup() { m_form->Edit2->SetText("00000"); }

    // A tabOrder of -1 marks the images, which take no focus. An empty hint also means ShowHint
    // must be off, as the row check requires.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<int>("tabOrder");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("visible");

        QTest::newRow("Image3") << "Image3" << QRect(224, 408, 120, 29) << -1 << "Если все готово, то жми!" << true;
        QTest::newRow("Image1") << "Image1" << QRect(232, 248, 33, 29) << -1 << "" << false;
        QTest::newRow("Image2") << "Image2" << QRect(200, 248, 49, 41) << -1 << "" << false;
        QTest::newRow("Image4") << "Image4" << QRect(240, 16, 87, 90) << -1 << "Автор программы  - Зандрел Ливар"
                                << true;
        QTest::newRow("Edit1") << "Edit1" << QRect(392, 376, 65, 21) << 0 << "Указываем формат Файла" << true;
        QTest::newRow("FileListBox1") << "FileListBox1" << QRect(16, 168, 169, 161) << 1
                                      << "Подлежащие переименовки файлы" << true;
        QTest::newRow("FileListBox2")
            << "FileListBox2" << QRect(384, 163, 169, 161) << 2
            << "Смотрим, что все действительно сохранилось. Но не забудьте нажать кнопку \"Переименовать\"." << true;
        QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << QRect(16, 40, 169, 105) << 3
                                           << "Указываем папку, в которой находятся файлы" << true;
        QTest::newRow("DirectoryListBox2") << "DirectoryListBox2" << QRect(384, 40, 169, 99) << 4
                                           << "Указывем местоположение папки - приемника файлов" << true;
        QTest::newRow("DriveComboBox1") << "DriveComboBox1" << QRect(16, 16, 169, 19) << 5
                                        << "Указываем диск - Источник" << true;
        QTest::newRow("DriveComboBox2") << "DriveComboBox2" << QRect(384, 16, 169, 19) << 6
                                        << "Указываем диск - будущий хранитель" << true;
        QTest::newRow("Edit2") << "Edit2" << QRect(256, 376, 65, 21) << 7 << "С какого номера начнем сохранение?"
                               << true;
        QTest::newRow("FilterComboBox1") << "FilterComboBox1" << QRect(224, 304, 121, 21) << 8 << "" << true;
        QTest::newRow("Edit3") << "Edit3" << QRect(72, 376, 145, 21) << 9 << "Если хотите, то укажите имя коллекции"
                               << true;
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, bounds);
        QFETCH(int, tabOrder);
        QFETCH(QString, hint);
        QFETCH(bool, visible);
        const auto* control = m_form->FindControl<TControl>(name.toStdString());
        QCOMPARE(QRect(control->Left(), control->Top(), control->Width(), control->Height()), bounds);
        QCOMPARE(control->TabOrder(), tabOrder);
        QCOMPARE(QString::fromStdString(control->Hint()), hint);
        // ShowHint has to be on exactly when a hint is set, so a control given an empty hint also
        // shows none.
        QCOMPARE(control->ShowHint(), !hint.isEmpty());
        QCOMPARE(control->isVisible(), visible);
    }

    void labelsSitAboveTheirBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Label1") << "Label1" << QPoint(72, 352) << "Название файла";
        QTest::newRow("Label2") << "Label2" << QPoint(248, 352) << "Стартовая цыфра";
        QTest::newRow("Label3") << "Label3" << QPoint(392, 352) << "Формат файла";
    }
    void labelsSitAboveTheirBoxes()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, topLeft);
        QFETCH(QString, caption);
        const auto* label = m_form->FindControl<TLabel>(name.toStdString());
        QCOMPARE(QPoint(label->Left(), label->Top()), topLeft);
        QCOMPARE(QString::fromStdString(label->Caption()), caption);
        // Each label must end at or above y 376, the top edge shared by Edit1, Edit2 and Edit3 in
        // the control rows.
        QVERIFY(label->Top() + label->Height() <= 376);
    }

    void startsAsAfterStartUp()
    {
        // The title is padded with 63 spaces in front of it.
        QCOMPARE(QString::fromStdString(m_form->Caption()), QString(63, ' ') + "Тарвек");
        QCOMPARE(m_form->ClientWidth(), 572);
        QCOMPARE(m_form->ClientHeight(), 458);
        QVERIFY(m_form->DoubleBuffered());
        // Double-buffered as the window's code asks: the window and each of
        // its controls paint into the window's back buffer, never straight
        // onto the screen, so a repaint shows whole.
        QVERIFY(!m_form->testAttribute(Qt::WA_PaintOnScreen));
        for (const QWidget* control : m_form->findChildren<QWidget*>())
            QVERIFY2(!control->testAttribute(Qt::WA_PaintOnScreen), qPrintable(control->objectName()));
        QCOMPARE(m_form->Edit1->Text(), ".Jpg");
        QCOMPARE(m_form->Edit2->Text(), "00000");
        QCOMPARE(m_form->Edit3->Text(), "Zandrels_collections");
        QVERIFY(!m_form->Edit1->AutoSelect());
        QVERIFY(m_form->Edit2->AutoSelect());
        // The native directory is the root "/", while the first list item reads "C:\", so the list
        // shows a Windows-style drive for that native root.
        QCOMPARE(m_form->DirectoryListBox1->Directory().native(), "/");
        QCOMPARE(m_form->DirectoryListBox2->Directory().native(), "/");
        QCOMPARE(m_form->DirectoryListBox1->ItemText(0), "C:\\");
        QCOMPARE(m_form->FileListBox1->Directory().native(), "/");
        QCOMPARE(m_form->FileListBox1->Mask(), "*.*");
        QCOMPARE(m_form->FilterComboBox1->Text(), "All files (*.*)");
        QCOMPARE(m_form->DriveComboBox1->Drive(), 'C');
        QCOMPARE(m_form->DriveComboBox2->Drive(), 'C');
        QVERIFY(showsNormalLook());
        // Without this check, two null graphics would make showsNormalLook pass without anything
        // being shown.
        QVERIFY(m_form->Image2->Picture()->Graphic() != nullptr);
    }

    // Each row is a sequence of mouse actions on the button; afterwards the
    // normal look must be back, and the destination list re-read once per run.
    void buttonSequences_data()
    {
        using Steps = QList<Step>;
        // runs is both the expected count of re-reads of the destination list and the switch
        // between three copies and none.
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<int>("runs");
        QTest::newRow("left click") << Steps{Step::Press, Step::Release} << 1;
        // A release outside the button starts no run; moving back inside before the release (next
        // row) does start one.
        QTest::newRow("dragged off") << Steps{Step::Press, Step::Leave, Step::Release} << 0;
        QTest::newRow("dragged off and back") << Steps{Step::Press, Step::Leave, Step::Back, Step::Release} << 1;
        // The double-click shows the pressed look again but still adds up to a single run.
        QTest::newRow("double-click") << Steps{Step::Press, Step::Release, Step::DoubleClick, Step::Release} << 1;
        // The right and middle buttons give the pressed look (checked in the loop) but never start
        // a run.
        QTest::newRow("right click") << Steps{Step::Right, Step::RightUp} << 0;
        QTest::newRow("middle click") << Steps{Step::Middle, Step::MiddleUp} << 0;
    }
    void buttonSequences()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(int, runs);
        preparePanels();
        // The list's item view is found inside FileListBox2, and each modelReset of its model
        // counts as one re-read of the destination.
        QSignalSpy rereads(m_form->FileListBox2->findChild<QAbstractItemView*>()->model(),
                           &QAbstractItemModel::modelReset);
        TImage* button = m_form->Image3;
        const QPoint inside = buttonCentre();
        // Twenty pixels above the button, so the pointer is clearly outside it.
        const QPoint outside(inside.x(), -20);
        QPoint at = inside;
        for (const Step step : steps) {
            switch (step) {
            case Step::Press:
                QTest::mousePress(button, Qt::LeftButton, {}, at);
                QVERIFY(showsPressedLook());
                break;
            case Step::DoubleClick:
                QTest::mouseDClick(button, Qt::LeftButton, {}, at);
                QVERIFY(showsPressedLook());
                break;
            case Step::Release:
                QTest::mouseRelease(button, Qt::LeftButton, {}, at);
                break;
            case Step::Leave:
            case Step::Back:
                // The position is remembered, so that a later Release happens wherever the last
                // move left the pointer.
                at = step == Step::Leave ? outside : inside;
                QTest::mouseMove(button, at);
                break;
            case Step::Right:
            case Step::Middle:
                QTest::mousePress(button, step == Step::Right ? Qt::RightButton : Qt::MiddleButton, {}, at);
                QVERIFY(showsPressedLook());
                break;
            case Step::RightUp:
            case Step::MiddleUp:
                QTest::mouseRelease(button, step == Step::RightUp ? Qt::RightButton : Qt::MiddleButton, {}, at);
                break;
            }
        }
        QVERIFY(showsNormalLook());
        QCOMPARE(int(rereads.count()), runs);
        // Each run copies all three listed files, so one run gives 3 names and none gives 0.
        QCOMPARE(namesIn(m_dir->pathOf("dst")).size(), runs > 0 ? 3 : 0);
    }

    void runCopiesListedFilesUnderNumberedNames()
    {
        preparePanels();
        // A leading blank is accepted, unlike a trailing one (the "trailing blank" row below).
        // Start 7 with three files gives 00007 to 00009, with the extension taken from Edit1 and
        // the prefix from Edit3.
        m_form->Edit2->SetText(" 7");
        QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, buttonCentre());
        QCOMPARE(namesIn(m_dir->pathOf("dst")),
                 QStringList({"Zandrels_collections00007.Jpg", "Zandrels_collections00008.Jpg",
                              "Zandrels_collections00009.Jpg"}));
        // b.txt is the second listed file, so it becomes number 7 + 1 = 8.
        QCOMPARE(TestDir::readFile(m_dir->pathOf("dst/Zandrels_collections00008.Jpg")), "second");
        QCOMPARE(m_form->FileListBox2->Items().size(), std::size_t(3));
        // A run leaves the start number as it was typed.
        QCOMPARE(m_form->Edit2->Text(), " 7");
    }

    // The source folder is replaced by another of the same name after its
    // list was read: a click copies nothing from the new one, even though it
    // holds the listed names.
    void runCopiesOnlyFromTheFolderTheListWasReadFrom()
    {
        preparePanels();
        // The folder the list was read from lives on under another name, while a new "src" gets
        // the same three names with other contents.
        std::filesystem::rename(m_dir->pathOf("src"), m_dir->pathOf("src-read"));
        for (const char* name : {"src/a.txt", "src/b.txt", "src/c.txt"})
            m_dir->makeFile(name, "another folder's");
        QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, buttonCentre());
        QCOMPARE(namesIn(m_dir->pathOf("dst")), QStringList());
        QVERIFY(showsNormalLook());
    }

    void badStartNumberShowsTheErrorBox_data()
    {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("message");
        // Each message quotes the start text exactly as typed, inside single quotes.
        QTest::newRow("letters") << "abc"
                                 << "'abc' is not a valid integer value.";
        QTest::newRow("empty box") << ""
                                   << "'' is not a valid integer value.";
        QTest::newRow("trailing blank") << "7 "
                                        << "'7 ' is not a valid integer value.";
    }
    void badStartNumberShowsTheErrorBox()
    {
        QFETCH(QString, startText);
        QFETCH(QString, message);
        preparePanels();
        m_form->Edit2->SetText(startText.toStdString());
        QSignalSpy rereads(m_form->FileListBox2->findChild<QAbstractItemView*>()->model(),
                           &QAbstractItemModel::modelReset);
        const MessageBoxProbe probe;

        QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, buttonCentre());

        QCOMPARE(probe.boxes().size(), std::size_t(1));
        const MessageBoxProbe::Box& box = probe.boxes().front();
        QCOMPARE(box.title, "Тарвек");
        QCOMPARE(box.text, message);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttonCount, 1);
        QVERIFY(box.hasOk);
        QVERIFY(namesIn(m_dir->pathOf("dst")).isEmpty());
        // A rejected number does not lead to a re-read of the destination list.
        QCOMPARE(int(rereads.count()), 0);
        QCOMPARE(QString::fromStdString(m_form->Edit2->Text()), startText);
        QVERIFY(showsNormalLook());

        // The window goes on: the next click with a good number runs.
        m_form->Edit2->SetText("1");
        // The destination is still empty, so a start of 1 copies all three files.
        QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, buttonCentre());
        QCOMPARE(namesIn(m_dir->pathOf("dst")).size(), 3);
    }

    // During a run the window stays alive but takes no input: the button
    // keeps its pressed look, the pointer is busy, and a click and a name
    // typed meanwhile arrive after the run, in order: the click starts a
    // second run with the old name, whose copies fail since the names exist,
    // and only then does the name change.
    void inputDuringARunWaitsForItsEnd()
    {
        preparePanels();
        {
            // Big enough that the copy outlasts the start of the window's loop.
            std::ofstream big(m_dir->pathOf("src/d.bin"), std::ios::binary);
            // 256 blocks of 1 MiB give a 256 MiB file, the size checked at the end of the test.
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 256; ++i)
                big.write(block.data(), std::streamsize(block.size()));
        }
        // Re-reads the source list so that the new file is listed too, giving four items.
        m_form->FileListBox1->Update();
        QCOMPARE(m_form->FileListBox1->Items().size(), std::size_t(4));
        QSignalSpy rereads(m_form->FileListBox2->findChild<QAbstractItemView*>()->model(),
                           &QAbstractItemModel::modelReset);
        // Kept to compare with during the run and to restore at the end, since cleanup resets only
        // Edit2.
        const std::string collection = m_form->Edit3->Text();

        bool clickReturned = false;
        bool sawRun = false;
        bool pressedDuring = false;
        bool busyDuring = false;
        std::string textDuring;
        int rereadsDuring = -1;
        // Re-arms itself through a zero timer until the override cursor turns busy, which marks
        // the run's loop. It stops re-arming once the click has returned, so it never outlives the
        // test. It captures itself by reference so that it can schedule itself again.
        std::function<void()> duringTheRun = [&] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            if (cursor == nullptr || cursor->shape() != Qt::BusyCursor) {
                if (!clickReturned)
                    QTimer::singleShot(0, duringTheRun);
                return;
            }
            sawRun = true;
            busyDuring = true;
            pressedDuring = showsPressedLook();
            QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, buttonCentre());
            m_form->Edit3->LineEdit()->setFocus();
            QTest::keyClicks(m_form->Edit3->LineEdit(), "Sammlung");
            textDuring = m_form->Edit3->Text();
            rereadsDuring = int(rereads.count());
        };
        // Scheduled before the click, so that it first fires inside the event loop the click
        // enters.
        QTimer::singleShot(0, duringTheRun);
        QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, buttonCentre());
        clickReturned = true;
        // If the timer never fired during the run, there is nothing to check.
        if (!sawRun)
            QSKIP("the run ended before the window's loop began");

        QVERIFY(pressedDuring);
        QVERIFY(busyDuring);
        QCOMPARE(textDuring, collection);
        // The second click has not run yet, so the destination list has not been re-read.
        QCOMPARE(rereadsDuring, 0);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(showsNormalLook());
        // The held keys arrive only after the click returns, so these checks poll until they do.
        QTRY_COMPARE(m_form->Edit3->Text(), collection + "Sammlung");
        // One re-read for each of the two runs.
        QTRY_COMPARE(int(rereads.count()), 2);
        QVERIFY(showsNormalLook());
        QCOMPARE(namesIn(m_dir->pathOf("dst")).size(), 4);
        // With the start at 00000 from cleanup, d.bin is the fourth listed file and becomes number
        // 3.
        QCOMPARE(std::filesystem::file_size(m_dir->pathOf("dst/Zandrels_collections00003.Jpg")),
                 std::uintmax_t(256) << 20);
        // Puts the collection name back, because the typed "Sammlung" would otherwise carry into
        // later tests.
        m_form->Edit3->SetText(collection);
    }

    void tabWalksTheTabOrderAndWraps()
    {
        // Key presses move focus only within the active window.
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        m_form->Edit1->LineEdit()->setFocus(Qt::OtherFocusReason);
        // Starts and ends at Edit1, so ten Tab presses walk the whole order and must wrap around.
        const QStringList order{
            "Edit1",          "FileListBox1",   "FileListBox2", "DirectoryListBox1", "DirectoryListBox2",
            "DriveComboBox1", "DriveComboBox2", "Edit2",        "FilterComboBox1",   "Edit3",
            "Edit1"};
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const TControl* expected = m_form->FindControl<TControl>(order[i].toStdString());
            // Focus may land on a child inside a control, such as its line edit, so being an
            // ancestor of the focused widget counts as well.
            QVERIFY2(expected->isAncestorOf(QApplication::focusWidget()) || expected == QApplication::focusWidget(),
                     qPrintable("focus should be on " + order[i]));
        }
        QVERIFY(m_form->Edit1->isAncestorOf(QApplication::focusWidget()));
        // Edit1 has AutoSelect off (checked in startsAsAfterStartUp), so tabbing into it selects
        // nothing.
        QVERIFY(!m_form->Edit1->LineEdit()->hasSelectedText());
        // Backtab from Edit1 wraps back to Edit3, the last control in the order, whose whole text
        // is then selected.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(m_form->Edit3->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(m_form->Edit3->LineEdit()->selectedText(), "Zandrels_collections");
    }
};

// Supplies main, which runs the slots above. The moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
