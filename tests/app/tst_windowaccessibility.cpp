/*
 * Checks the main window the way a screen reader sees it, through Qt's accessibility interfaces
 * rather than the form's own controls. Each control is looked up by name and mapped to its hosted
 * widget when it has a focus proxy. The test then compares role, name, description, visibility,
 * label relations and list rows with what the form shows. The last case presses the rename button
 * through its accessible action and checks the copies it makes. initTestCase builds the one form
 * that every later case shares, and the cases that move folders or change the start number reset
 * them before they return.
 */
#include "app/TForm1.h"
#include "framework/TApplication.h"
#include "tests/support/TestDir.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <memory>

using platform::FolderPath;

namespace {

// The object a screen reader sees for a control: a windowed control is
// reached through the widget it hosts.
QObject* seenObject(TControl* control)
{
    // A control without a focus proxy is its own accessible object, so plain widgets such as
    // labels and images go through unchanged.
    return control->focusProxy() != nullptr ? control->focusProxy() : control;
}

// Each entry is written as object name, a slash, then the parent's name. For example, Label1,
// whose parent is Form1, gives "Label1/Form1", and an unnamed widget hosted by Edit3 gives
// "/Edit3".
QStringList relatedNames(QAccessibleInterface* iface, QAccessible::Relation relation)
{
    QStringList names;
    for (const auto& [other, kind] : iface->relations(relation)) {
        // A related interface can carry several relation flags at once, so only the entries whose
        // flags include the asked relation are kept.
        if (kind & relation)
            names << other->object()->objectName() + "/" + other->object()->parent()->objectName();
    }
    return names;
}

} // namespace

// The main window as a screen reader sees it.
class TestWindowAccessibility : public QObject {
    Q_OBJECT

private:
    // Owns the application for the whole run and is released in cleanupTestCase, after every case
    // has used the form.
    std::unique_ptr<TApplication> m_application;
    // Not owned: the form is created by the application and goes away with it.
    TForm1* m_form = nullptr;

    QAccessibleInterface* of(const QString& name) const
    {
        return QAccessible::queryAccessibleInterface(seenObject(m_form->FindControl<TControl>(name.toStdString())));
    }

    // Only children with the ListItem role are counted, so children of any other role in the
    // list's accessible tree do not shift the comparison with the items.
    static QStringList rowNames(TCustomListBox* list)
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list->focusProxy());
        QStringList names;
        for (int i = 0; i < iface->childCount(); ++i) {
            if (iface->child(i)->role() == QAccessible::ListItem)
                names << iface->child(i)->text(QAccessible::Name);
        }
        return names;
    }

private slots:
    void initTestCase()
    {
        // The application must exist before the title is set and the form created, since both go
        // through the Application global.
        m_application = std::make_unique<TApplication>();
        Application->SetTitle("Тарвек");
        Application->CreateForm(Form1);
        m_form = Form1;
        // Fails the whole run if the window never appears, so no later case queries a window that
        // is not on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
    }

    void cleanupTestCase() { m_application.reset(); }

    void everyControlIsNamed_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");

        // Labels and the file-type combo box expect an empty description, so any tooltip added to
        // them would fail their rows.
        QTest::newRow("Image3") << "Image3" << QAccessible::Button << "Переименовать"
                                << "Если все готово, то жми!";
        QTest::newRow("Image4") << "Image4" << QAccessible::Graphic << "Логотип"
                                << "Автор программы  - Зандрел Ливар";
        QTest::newRow("Label1") << "Label1" << QAccessible::StaticText << "Название файла"
                                << "";
        QTest::newRow("Label2") << "Label2" << QAccessible::StaticText << "Стартовая цыфра"
                                << "";
        QTest::newRow("Label3") << "Label3" << QAccessible::StaticText << "Формат файла"
                                << "";
        QTest::newRow("Edit3") << "Edit3" << QAccessible::EditableText << "Название файла"
                               << "Если хотите, то укажите имя коллекции";
        QTest::newRow("Edit2") << "Edit2" << QAccessible::EditableText << "Стартовая цыфра"
                               << "С какого номера начнем сохранение?";
        QTest::newRow("Edit1") << "Edit1" << QAccessible::EditableText << "Формат файла"
                               << "Указываем формат Файла";
        QTest::newRow("DriveComboBox1") << "DriveComboBox1" << QAccessible::ComboBox << "Диск источника"
                                        << "Указываем диск - Источник";
        QTest::newRow("DriveComboBox2") << "DriveComboBox2" << QAccessible::ComboBox << "Диск приёмника"
                                        << "Указываем диск - будущий хранитель";
        QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << QAccessible::List << "Папки источника"
                                           << "Указываем папку, в которой находятся файлы";
        QTest::newRow("DirectoryListBox2") << "DirectoryListBox2" << QAccessible::List << "Папки приёмника"
                                           << "Указывем местоположение папки - приемника файлов";
        QTest::newRow("FileListBox1") << "FileListBox1" << QAccessible::List << "Файлы источника"
                                      << "Подлежащие переименовки файлы";
        QTest::newRow("FileListBox2")
            << "FileListBox2" << QAccessible::List << "Файлы приёмника"
            << "Смотрим, что все действительно сохранилось. Но не забудьте нажать кнопку \"Переименовать\".";
        QTest::newRow("FilterComboBox1") << "FilterComboBox1" << QAccessible::ComboBox << "Тип файлов источника"
                                         << "";
    }

    void everyControlIsNamed()
    {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QAccessibleInterface* iface = of(control);
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Description), description);
        QVERIFY(!iface->state().invisible);
        // Reachable from the window, the way a screen reader walks the tree.
        QAccessibleInterface* step = iface;
        // Climbs parents until the form itself is reached; a null parent first means the control
        // hangs outside the window's tree.
        while (step != nullptr && step->object() != m_form)
            step = step->parent();
        QVERIFY(step != nullptr);
    }

    void editBoxesAreLabelledByTheLabelsAboveThem_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("label");
        QTest::newRow("Edit3") << "Edit3"
                               << "Label1";
        QTest::newRow("Edit2") << "Edit2"
                               << "Label2";
        QTest::newRow("Edit1") << "Edit1"
                               << "Label3";
    }

    void editBoxesAreLabelledByTheLabelsAboveThem()
    {
        QFETCH(QString, edit);
        QFETCH(QString, label);
        // The edit reports the label as its Label, named within Form1; the label reports the
        // edit's hosted widget, which has no name and whose parent is the edit.
        QCOMPARE(relatedNames(of(edit), QAccessible::Label), QStringList{label + "/Form1"});
        QCOMPARE(relatedNames(of(label), QAccessible::Labelled), QStringList{"/" + edit});
    }

    void listRowsReadAsTheyAreShown()
    {
        TestDir dir;
        // The files are made in reverse order, so the later comparison with a.txt before b.txt
        // shows the list sorts its rows rather than listing them as they were made.
        dir.makeFile("src/b.txt");
        dir.makeFile("src/a.txt");
        dir.makeFolder("src/sub");
        m_form->DirectoryListBox1->SetDirectory(FolderPath(dir.pathOf("src")));

        QStringList files;
        for (const std::string& name : m_form->FileListBox1->Items())
            files << QString::fromStdString(name);
        QCOMPARE(rowNames(m_form->FileListBox1), files);
        QCOMPARE(files, (QStringList{"a.txt", "b.txt"}));

        QStringList folders;
        for (int i = 0; i < m_form->DirectoryListBox1->Count(); ++i)
            folders << QString::fromStdString(m_form->DirectoryListBox1->ItemText(i));
        QCOMPARE(rowNames(m_form->DirectoryListBox1), folders);
        // The subfolder is expected as the last row of the directory list, after the path entries
        // above it.
        QCOMPARE(folders.last(), QStringLiteral("sub"));
        // Resets the source folder so the temporary folder is not left showing once this case
        // ends.
        m_form->DirectoryListBox1->SetDirectory(platform::WindowsPath("C:\\"));
    }

    // The caption keeps the spaces that centre it in the title bar; the
    // window's name, read out by a screen reader, does not.
    void windowIsNamedWithoutTheCaptionsSpaces()
    {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_form);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QString("Тарвек"));
        // Six spaces lead the caption, while the accessible name above has none.
        QVERIFY(m_form->Caption().starts_with("      "));
        QVERIFY(m_form->Caption().ends_with("Тарвек"));
    }

    void pressingTheButtonRunsTheCopy()
    {
        TestDir dir;
        dir.makeFile("src/a.txt", "first");
        dir.makeFile("src/b.txt", "second");
        dir.makeFolder("dst");
        m_form->DirectoryListBox1->SetDirectory(FolderPath(dir.pathOf("src")));
        m_form->DirectoryListBox2->SetDirectory(FolderPath(dir.pathOf("dst")));
        // With start number 5, a.txt becomes number 00005 and b.txt becomes 00006, which is why
        // the 00006 file must hold "second".
        m_form->Edit2->SetText("5");

        QAccessibleActionInterface* actions = of("Image3")->actionInterface();
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        // Retries until two copies are listed or the timeout passes, since the copy may still be
        // running when doAction returns.
        QTRY_COMPARE(m_form->FileListBox2->Items().size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(m_form->FileListBox2->Items()[0]), "Zandrels_collections00005.Jpg");
        QCOMPARE(QString::fromStdString(TestDir::readFile(dir.pathOf("dst/Zandrels_collections00006.Jpg"))), "second");
        // Released: the normal look is back.
        QCOMPARE(m_form->Image3->Picture()->Graphic(), m_form->Image2->Picture()->Graphic());
        // Restores the start number and both folders, so the form ends the case as it began.
        m_form->Edit2->SetText("00000");
        m_form->DirectoryListBox1->SetDirectory(platform::WindowsPath("C:\\"));
        m_form->DirectoryListBox2->SetDirectory(platform::WindowsPath("C:\\"));
    }
};

// Supplies main, which runs each private slot in the order it is declared.
QTEST_MAIN(TestWindowAccessibility)
#include "tst_windowaccessibility.moc"
