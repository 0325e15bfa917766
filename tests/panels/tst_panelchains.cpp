/*
 * Checks how each panel's drive selector, folder list, file list and filter combo pass a change
 * along their chain. A drive choice moves its own folder list, which moves its file list, while
 * the other panel stays put. One Machine, built once for the run from a FakeSystem with six
 * mounts, supplies the drive table that every Panels set and combo reads. Each test starts with
 * the process in "/". The rebuild counters from rebuildsOf are taken after setup, so they show
 * only which lists the step under test redrew.
 */
#include "PanelFixture.h"

#include "framework/Glyph.h"
#include "platform/CurrentFolder.h"

#include <QTest>

#include <optional>

using platform::FolderPath;

namespace {

// Drives of every type. C: is the real root; the network drives are real
// temporary folders, so that they can be entered, except for one whose
// folder does not exist: a share that is not ready.
struct Machine {
    // driveEntries expects these mounts to appear as C to H in the order they are made here: root,
    // stick, CD, RAM disk, then the two network shares.
    Machine()
    {
        // The share holds exactly one file and one folder, so entering H shows "photos" in the
        // folder list and only "a.jpg" in the file list.
        media.makeFile("share/a.jpg");
        media.makeFolder("share/photos");
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda1");
        system.label("Системный", "sda1");
        system.mount("/media/usb", "vfat", "/dev/sdb1");
        system.removableDisk("sdb");
        system.label("STICK", "sdb1");
        system.mount("/mnt/cd", "iso9660", "/dev/sr0");
        system.mount("/mnt/ram", "tmpfs", "tmpfs");
        // "gone" is never made inside media, so this cifs mount points at a folder that does not
        // exist, and its drive, G, is the one that is not ready.
        system.mount(media.pathOf("gone"), "cifs", "//NAS/Gone");
        system.mount(media.pathOf("share"), "nfs", "Server:/Export");
        drives = std::make_unique<LiveDriveTable>(system.read());
    }
    FolderPath share() const { return FolderPath(media.pathOf("share")); }

    TestDir media;
    std::unique_ptr<LiveDriveTable> drives;
};

// Made in initTestCase and reset in cleanupTestCase, so the temporary folders live for the whole
// run and every test sees the same drives.
std::unique_ptr<Machine> machine;

// Matches on the first character of the row text. Those texts are lower case ("c: [...]"), so
// callers pass 'c' or 'h', not capitals. Returns -1 when no row matches.
int entryOf(TDriveComboBox* combo, char letter)
{
    for (int i = 0; i < combo->Count(); ++i) {
        if (combo->ItemText(i).front() == letter)
            return i;
    }
    return -1;
}

// Collects the text of every row, in row order, for comparing with a QStringList.
QStringList entriesOf(const TCustomComboBox& combo)
{
    QStringList entries;
    for (int i = 0; i < combo.Count(); ++i)
        entries << QString::fromStdString(combo.ItemText(i));
    return entries;
}

} // namespace

class TestPanelChains : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { machine = std::make_unique<Machine>(); }
    void cleanupTestCase() { machine.reset(); }
    // Every test begins with the process at the root, so the later checks that the process folder
    // is "/" start from a known place.
    void init() { QVERIFY(::chdir("/") == 0); }

    // Fixed drives show their label lower-cased in brackets, and the CD and RAM disk show empty
    // brackets. The removable stick shows its letter only, and network drives show their remote
    // name lower-cased. The picture names a 16x11 bitmap resource.
    void driveEntries_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("picture");
        QTest::newRow("fixed, label in brackets, lower case") << 0 << "c: [системный]"
                                                              << "HARD";
        QTest::newRow("removable, letter only") << 1 << "d:"
                                                << "FLOPPY";
        QTest::newRow("CD-ROM without label") << 2 << "e: []"
                                              << "CDROM";
        QTest::newRow("RAM disk") << 3 << "f: []"
                                  << "RAM";
        QTest::newRow("network, not ready, remote name") << 4 << "g: //nas/gone"
                                                         << "NETWORK";
        QTest::newRow("network, remote name") << 5 << "h: server:/export"
                                              << "NETWORK";
    }
    void driveEntries()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QString, picture);
        // A combo made with no parent, straight from the machine's table, must still list all six
        // drives.
        TDriveComboBox combo(nullptr, *machine->drives);
        QCOMPARE(combo.Count(), 6);
        QCOMPARE(QString::fromStdString(combo.ItemText(index)), text);
        // The icon is drawn at 16x11 and compared with the bitmap pixel for pixel. Both images are
        // first converted to ARGB32 so that a difference of format alone cannot fail the test.
        const QImage shown = comboOf(&combo)->itemIcon(index).pixmap(QSize(16, 11)).toImage();
        const QImage expected = Glyph::fromResource(":/panels/" + picture + ".bmp").toImage();
        QCOMPARE(expected.size(), QSize(16, 11));
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    }

    void startUpLandsBothPanelsAtTheRoot()
    {
        // The process starts inside the share, so a new Panels opens on H with its file list on
        // the share. enterDriveC then has to move both panels to the root.
        QVERIFY(::chdir(machine->share().native().c_str()) == 0);
        Panels panels(*machine->drives);
        QCOMPARE(panels.DriveComboBox1->Drive(), 'H');
        QCOMPARE(panels.FileListBox1->Directory(), machine->share());

        panels.enterDriveC();
        for (TDirectoryListBox* folders : {panels.DirectoryListBox1, panels.DirectoryListBox2}) {
            QCOMPARE(folders->Directory(), FolderPath("/"));
            // Row 0 is the drive's root in Windows form and is marked Current. The row after it is
            // a subfolder shown Closed.
            QCOMPARE(QString::fromStdString(folders->ItemText(0)), QString("C:\\"));
            QCOMPARE(folders->ItemKind(0), TDirectoryListBox::TRowKind::Current);
            QVERIFY(folders->Count() > 1);
            QCOMPARE(folders->ItemKind(1), TDirectoryListBox::TRowKind::Closed);
        }
        for (TDriveComboBox* drives : {panels.DriveComboBox1, panels.DriveComboBox2}) {
            QCOMPARE(drives->Drive(), 'C');
            QCOMPARE(QString::fromStdString(drives->Text()), QString("c: [системный]"));
        }
        QCOMPARE(panels.FileListBox1->Directory(), FolderPath("/"));
        QCOMPARE(panels.FileListBox2->Directory(), FolderPath("/"));
        QCOMPARE(panels.FileListBox1->Mask(), std::string("*.*"));
        // The file list starts with the mask of the filter's first entry, "All files (*.*)".
        QCOMPARE(QString::fromStdString(panels.FilterComboBox1->Text()), QString("All files (*.*)"));
        panels.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panels.window));
    }

    // Choosing H rebuilds panel 1's file list exactly once. Panel 2's file and folder lists are
    // never rebuilt, and its selector stays on C.
    void choosingADriveMovesItsPanelOnly()
    {
        Panels panels(*machine->drives);
        panels.enterDriveC();
        const auto files1 = rebuildsOf(panels.FileListBox1);
        const auto files2 = rebuildsOf(panels.FileListBox2);
        const auto folders2 = rebuildsOf(panels.DirectoryListBox2);

        choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, 'h'));
        QCOMPARE(panels.DriveComboBox1->Drive(), 'H');
        QCOMPARE(panels.DirectoryListBox1->Directory(), machine->share());
        QCOMPARE(QString::fromStdString(panels.DirectoryListBox1->ItemText(0)), QString("H:\\"));
        QCOMPARE(QString::fromStdString(panels.DirectoryListBox1->ItemText(1)), QString("photos"));
        QCOMPARE(panels.FileListBox1->Directory(), machine->share());
        QCOMPARE(namesOf(*panels.FileListBox1), QStringList({"a.jpg"}));
        QCOMPARE(files1->count(), 1);
        QCOMPARE(files2->count(), 0);
        QCOMPARE(folders2->count(), 0);
        QCOMPARE(panels.DriveComboBox2->Drive(), 'C');
    }

    // Choosing the C row, SetDrive('c') in lower case and the folder list's SetDrive('C') all name
    // the drive already shown, so none of them may rebuild either list.
    void choosingTheCurrentDriveDoesNothing()
    {
        Panels panels(*machine->drives);
        panels.enterDriveC();
        const auto folders = rebuildsOf(panels.DirectoryListBox1);
        const auto files = rebuildsOf(panels.FileListBox1);
        choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, 'c'));
        panels.DriveComboBox1->SetDrive('c');
        panels.DirectoryListBox1->SetDrive('C');
        QCOMPARE(folders->count(), 0);
        QCOMPARE(files->count(), 0);
    }

    // The other panel acted last, so the process stands in its folder; a list
    // that took the process folder would make the next run copy among the
    // other panel's files.
    void notReadyDriveLeavesTheListOnItsFolder_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<char>("startDrive");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<char>("readyDrive");
        // Each row starts panel 1 on a Windows-form path. It gives the selector text panel 1 must
        // still show after G fails, and a ready drive that is not the start drive.
        QTest::newRow("from the root of C") << "C:\\" << 'C' << "c: [системный]" << 'H';
        QTest::newRow("from a folder on a share") << "h:\\photos" << 'H' << "h: server:/export" << 'C';
    }
    void notReadyDriveLeavesTheListOnItsFolder()
    {
        QFETCH(QString, start);
        QFETCH(char, startDrive);
        QFETCH(QString, entry);
        QFETCH(char, readyDrive);
        // elsewhere holds b.jpg, so panel 2 stands in a folder whose files differ from panel 1's.
        TestDir elsewhere;
        elsewhere.makeFile("b.jpg");
        Panels panels(*machine->drives);
        panels.enterDriveC();
        panels.DirectoryListBox1->SetDirectory(platform::WindowsPath(start.toStdString()));
        const FolderPath before = panels.DirectoryListBox1->Directory();
        const QStringList namesBefore = namesOf(*panels.FileListBox1);
        panels.DirectoryListBox2->SetDirectory(FolderPath(elsewhere.path()));
        const auto folders1 = rebuildsOf(panels.DirectoryListBox1);
        const auto files1 = rebuildsOf(panels.FileListBox1);
        const auto files2 = rebuildsOf(panels.FileListBox2);

        // G's folder is missing. The choice must leave panel 1's folder, drive, selector text and
        // files as they were, rebuild nothing, and leave both panel 2 and the process folder where
        // they stood.
        choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, 'g'));
        QCOMPARE(panels.DirectoryListBox1->Directory(), before);
        // Beyond equal paths, the folder list must still hold the very same folder identity.
        QCOMPARE(panels.DirectoryListBox1->Directory().identity(), before.identity());
        QCOMPARE(panels.DirectoryListBox1->Drive(), startDrive);
        QCOMPARE(panels.DriveComboBox1->Drive(), startDrive);
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), entry);
        QCOMPARE(panels.FileListBox1->Directory(), before);
        QCOMPARE(namesOf(*panels.FileListBox1), namesBefore);
        QCOMPARE(folders1->count(), 0);
        QCOMPARE(files1->count(), 0);
        QCOMPARE(files2->count(), 0);
        QCOMPARE(panels.DirectoryListBox2->Directory(), FolderPath(elsewhere.path()));
        FolderPath process;
        QVERIFY(platform::CurrentFolder::read(process).ok());
        QCOMPARE(process, FolderPath("/"));

        // A drive that is ready is entered as ever.
        choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, static_cast<char>(readyDrive + 'a' - 'A')));
        QCOMPARE(panels.DirectoryListBox1->Drive(), readyDrive);
        QCOMPARE(panels.DriveComboBox1->Drive(), readyDrive);
        // Only now, on a ready drive, does panel 1's file list rebuild, once.
        QCOMPARE(files1->count(), 1);
    }

    // The folder list drives its selector. A folder on the share moves the selector to H. Row 0,
    // the share's root, keeps it on H. "/tmp", which lies on no other mount, brings it back to C,
    // and panel 2's selector never moves.
    void driveSelectorFollowsItsFolderList()
    {
        Panels panels(*machine->drives);
        panels.enterDriveC();
        const auto folders = rebuildsOf(panels.DirectoryListBox1);

        // The Windows path resolves through the drive table to the photos folder inside the share,
        // in a single rebuild.
        panels.DirectoryListBox1->SetDirectory(platform::WindowsPath("h:\\photos"));
        QCOMPARE(panels.DirectoryListBox1->Directory(), machine->share().child("photos"));
        QCOMPARE(panels.DriveComboBox1->Drive(), 'H');
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), QString("h: server:/export"));
        QCOMPARE(folders->count(), 1);

        panels.DirectoryListBox1->SetItemIndex(0);
        panels.DirectoryListBox1->OpenCurrent();
        QCOMPARE(panels.DirectoryListBox1->Directory(), machine->share());
        QCOMPARE(panels.DriveComboBox1->Drive(), 'H');

        panels.DirectoryListBox1->SetDirectory(FolderPath("/tmp"));
        QCOMPARE(panels.DriveComboBox1->Drive(), 'C');
        QCOMPARE(panels.DriveComboBox2->Drive(), 'C');
    }

    // The extensions differ in case. The test expects "*.Jpg" to list both a.jpg and B.JPG but not
    // c.jpeg.
    void filterGivesTheChosenMaskToItsFileList()
    {
        TestDir dir;
        for (const char* name : {"a.jpg", "B.JPG", "c.jpeg", "d.txt", "e.bmp"})
            dir.makeFile(name);
        Panels panels(*machine->drives);
        panels.DirectoryListBox1->SetDirectory(FolderPath(dir.path()));
        QCOMPARE(entriesOf(*panels.FilterComboBox1), QStringList({"All files (*.*)", "Jpg", "BMP", "Txt"}));
        QCOMPARE(panels.FileListBox1->Count(), 5);
        const auto files = rebuildsOf(panels.FileListBox1);

        choose(panels.FilterComboBox1, 1);
        QCOMPARE(panels.FileListBox1->Mask(), std::string("*.Jpg"));
        QCOMPARE(namesOf(*panels.FileListBox1), QStringList({"a.jpg", "B.JPG"}));
        QCOMPARE(files->count(), 1);
        // Choosing the entry that is already chosen does not rebuild, so the count stays 1.
        choose(panels.FilterComboBox1, 1);
        QCOMPARE(files->count(), 1);
        choose(panels.FilterComboBox1, 0);
        QCOMPARE(panels.FileListBox1->Mask(), std::string("*.*"));
        QCOMPARE(files->count(), 2);

        // With no row chosen, the combo still reports a mask, and the test expects "*.txt".
        panels.FilterComboBox1->SetItemIndex(-1);
        QCOMPARE(panels.FilterComboBox1->Mask(), std::string("*.txt"));
    }

    // A filter is a run of description|mask pairs. A row with an empty filter never calls
    // SetFilter and so tests the combo's own default.
    void filterText_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("firstMask");
        QTest::newRow("the kind's default") << "" << QStringList({"All files (*.*)"}) << "*.*";
        QTest::newRow("pairs") << "Jpg|*.jpg|Txt|*.txt" << QStringList({"Jpg", "Txt"}) << "*.jpg";
        QTest::newRow("a final description without mask is dropped")
            << "Jpg|*.jpg|Txt" << QStringList({"Jpg"}) << "*.jpg";
        QTest::newRow("a mask of several patterns")
            << "Pictures|*.jpg;*.bmp" << QStringList({"Pictures"}) << "*.jpg;*.bmp";
        QTest::newRow("an empty description is an entry") << "|*.x" << QStringList({""}) << "*.x";
    }
    void filterText()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, entries);
        QFETCH(QString, firstMask);
        TFileListBox files;
        TFilterComboBox combo;
        combo.SetFileList(&files);
        if (!filter.isEmpty())
            combo.SetFilter(filter.toStdString());
        // Taken after SetFilter, so reading the entries and the mask must not rebuild the file
        // list.
        const auto rebuilds = rebuildsOf(&files);
        QCOMPARE(entriesOf(combo), entries);
        QCOMPARE(combo.ItemIndex(), 0);
        QCOMPARE(QString::fromStdString(combo.Mask()), firstMask);
        // Setting a filter selects row 0 but does not push its mask to the linked file list, which
        // stays at *.*.
        QCOMPARE(files.Mask(), std::string("*.*"));
        QCOMPARE(rebuilds->count(), 0);
    }

    // The file list and folder list are destroyed at the end of the inner block while still
    // linked. Later choices must not reach them, both links must read back as null, and choosing a
    // drive still works.
    void linksToDestroyedControlsAreDropped()
    {
        TFilterComboBox filter;
        TDriveComboBox drives(nullptr, *machine->drives);
        {
            TFileListBox files;
            TDirectoryListBox folders(nullptr, *machine->drives);
            filter.SetFileList(&files);
            drives.SetDirList(&folders);
        }
        choose(&filter, 0);
        choose(&drives, entryOf(&drives, 'h'));
        QCOMPARE(drives.Drive(), 'H');
        QVERIFY(filter.FileList() == nullptr);
        QVERIFY(drives.DirList() == nullptr);
    }
};

QTEST_MAIN(TestPanelChains)
#include "tst_panelchains.moc"
