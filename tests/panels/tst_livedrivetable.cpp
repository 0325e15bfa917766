/*
 * Qt Test cases for LiveDriveTable and for how drive selectors and folder and file lists react
 * when the drives in it change. Shares sets up a FakeSystem whose root is mounted at "/" and three
 * share folders that can be mounted and unmounted; Refresh reads the fake table again and emits
 * Changed when it differs. Panels ties two sets of selector, folder list and file list to one
 * table, and rebuildsOf counts rebuilds to show which lists read again. The cases cover the
 * application-wide table, a fixed table, selector entries following the table, and a folder list
 * whose drive disappears.
 */
#include "PanelFixture.h"

#include <QCoreApplication>
#include <QTest>

using platform::FolderPath;

namespace {

// Collects each selector entry's text in index order.
QStringList entriesOf(const TCustomComboBox& combo)
{
    QStringList entries;
    for (int i = 0; i < combo.Count(); ++i)
        entries << QString::fromStdString(combo.ItemText(i));
    return entries;
}

// Returns the index of the first entry whose text starts with letter, or -1. The match is exact,
// and entries begin in lower case ("c: []"), so callers pass 'c' or 'd'.
int entryOf(TDriveComboBox* combo, char letter)
{
    for (int i = 0; i < combo->Count(); ++i) {
        if (combo->ItemText(i).front() == letter)
            return i;
    }
    return -1;
}

// Shares in real temporary folders, so that their drives can be entered,
// mounted and unmounted in a fake table that the panels read again on Refresh.
struct Shares {
    // The root mount gives the table its C: drive; each share folder holds one jpg, and a also has
    // a subfolder.
    Shares()
    {
        system.mount("/", "ext4", "/dev/sda1");
        media.makeFile("a/in-a.jpg");
        media.makeFolder("a/sub");
        media.makeFile("b/in-b.jpg");
        media.makeFile("c/in-c.jpg");
    }
    std::string at(const char* name) const { return media.pathOf(name); }
    // The source "//nas/<name>" is what the selectors show, as in "d: //nas/a".
    void mount(const char* name) { system.mount(at(name), "cifs", std::string("//nas/") + name); }
    void unmount(const char* name) { system.unmount(at(name)); }

    TestDir media;
    FakeSystem system;
};

} // namespace

class TestLiveDriveTable : public QObject {
    Q_OBJECT

private slots:
    // Runs before each case, so every case starts from the same current folder.
    void init() { QVERIFY(::chdir("/") == 0); }

    // system() returns one object, owned by the application, whose first drive is C: at "/". A
    // folder list built without a table uses that same table.
    void systemTableIsOneAndBelongsToTheApplication()
    {
        LiveDriveTable& table = LiveDriveTable::system();
        QCOMPARE(&table, &LiveDriveTable::system());
        QCOMPARE(table.parent(), QCoreApplication::instance());
        QCOMPARE(table.Table().drives().front().letter, 'C');
        QCOMPARE(QString::fromStdString(table.Table().drives().front().mountPoint), QString("/"));
        TDirectoryListBox folders;
        QCOMPARE(&folders.Drives(), &table.Table());
    }

    // A table built from one read of the fake system ignores later mounts: Refresh emits nothing
    // and the table keeps its single drive.
    void fixedTableNeverChanges()
    {
        Shares shares;
        LiveDriveTable drives(shares.system.read());
        QSignalSpy changes(&drives, &LiveDriveTable::Changed);
        shares.mount("a");
        drives.Refresh();
        QCOMPARE(changes.count(), 0);
        QCOMPARE(drives.Table().drives().size(), std::size_t(1));
    }

    // Both selectors gain and lose entries as drives come and go; each stays
    // on its folder list's drive, and no list moves or reads again.
    void selectorsFollowTheTable()
    {
        Shares shares;
        LiveDriveTable drives(shares.system.root(), false);
        QSignalSpy changes(&drives, &LiveDriveTable::Changed);
        Panels panels(drives);
        panels.enterDriveC();
        QCOMPARE(entriesOf(*panels.DriveComboBox1), QStringList({"c: []"}));

        shares.mount("a");
        drives.Refresh();
        // A second Refresh with nothing new emits no further Changed.
        QCOMPARE(changes.count(), 1);
        drives.Refresh();
        QCOMPARE(changes.count(), 1);
        // Share a took the next free letter, d, and both selectors stay on C: because neither
        // folder list moved.
        for (TDriveComboBox* selector : {panels.DriveComboBox1, panels.DriveComboBox2}) {
            QCOMPARE(entriesOf(*selector), QStringList({"c: []", "d: //nas/a"}));
            QCOMPARE(selector->Drive(), 'C');
            QCOMPARE(QString::fromStdString(selector->Text()), QString("c: []"));
        }

        choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, 'd'));
        QCOMPARE(panels.DirectoryListBox1->Directory(), FolderPath(shares.at("a")));
        QCOMPARE(namesOf(*panels.FileListBox1), QStringList({"in-a.jpg"}));
        // Counting starts after the move to a, so the total checked at the end covers only the
        // later mount and unmount.
        const auto folders1 = rebuildsOf(panels.DirectoryListBox1);
        const auto files1 = rebuildsOf(panels.FileListBox1);
        const auto folders2 = rebuildsOf(panels.DirectoryListBox2);
        const auto files2 = rebuildsOf(panels.FileListBox2);

        shares.mount("b");
        drives.Refresh();
        // b takes e; each selector keeps showing its own list's drive.
        QCOMPARE(entriesOf(*panels.DriveComboBox2), QStringList({"c: []", "d: //nas/a", "e: //nas/b"}));
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), QString("d: //nas/a"));
        QCOMPARE(QString::fromStdString(panels.DriveComboBox2->Text()), QString("c: []"));

        shares.unmount("b");
        drives.Refresh();
        QCOMPARE(entriesOf(*panels.DriveComboBox1), QStringList({"c: []", "d: //nas/a"}));
        QCOMPARE(entriesOf(*panels.DriveComboBox2), QStringList({"c: []", "d: //nas/a"}));
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), QString("d: //nas/a"));
        // Three changes: mount a, mount b, unmount b. No list was rebuilt by any of them.
        QCOMPARE(changes.count(), 3);
        QCOMPARE(folders1->count() + files1->count() + folders2->count() + files2->count(), 0);
    }

    // The drive under a folder list goes: as on a drive that is not ready,
    // the list keeps showing its folder, but no longer the names it read
    // there, and the selector shows no entry, until the user moves. A new
    // drive that takes the freed letter is not the list's drive.
    void listOnAGoneDriveKeepsItsFolder()
    {
        // List 1 sits on share a, which becomes d:, and list 2 on share b, which becomes e:.
        Shares shares;
        shares.mount("a");
        shares.mount("b");
        LiveDriveTable drives(shares.system.root(), false);
        Panels panels(drives);
        panels.enterDriveC();
        panels.DirectoryListBox1->SetDirectory(FolderPath(shares.at("a")));
        panels.DirectoryListBox2->SetDirectory(FolderPath(shares.at("b")));
        const auto folders1 = rebuildsOf(panels.DirectoryListBox1);
        const auto files1 = rebuildsOf(panels.FileListBox1);

        shares.unmount("a");
        drives.Refresh();
        QCOMPARE(panels.DirectoryListBox1->Directory(), FolderPath(shares.at("a")));
        // The root row still names D:, and it is the only row, since the names read there are
        // dropped.
        QCOMPARE(QString::fromStdString(panels.DirectoryListBox1->ItemText(0)), QString("D:\\"));
        QCOMPARE(viewOf(panels.DirectoryListBox1)->model()->rowCount(), 1);
        QCOMPARE(namesOf(*panels.FileListBox1), QStringList());
        // The folder's identity records that its mount has left, so the list reports no drive
        // letter and its selector selects no entry.
        QVERIFY(panels.DirectoryListBox1->Directory().identity()->mountLeft);
        QCOMPARE(panels.DirectoryListBox1->Drive(), '\0');
        QCOMPARE(panels.DriveComboBox1->ItemIndex(), -1);
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), QString());
        QCOMPARE(entriesOf(*panels.DriveComboBox1), QStringList({"c: []", "e: //nas/b"}));
        QCOMPARE(QString::fromStdString(panels.DriveComboBox2->Text()), QString("e: //nas/b"));
        // By path alone, the folder now lies on C:, since only the root mount covers it.
        QCOMPARE(panels.DirectoryListBox1->Drives().driveOf(panels.DirectoryListBox1->Directory()).letter, 'C');

        shares.mount("c");
        drives.Refresh();
        // c takes the freed letter d, yet selector 1 still selects nothing: the new d: is not the
        // list's drive.
        QCOMPARE(entriesOf(*panels.DriveComboBox1), QStringList({"c: []", "d: //nas/c", "e: //nas/b"}));
        QCOMPARE(panels.DriveComboBox1->ItemIndex(), -1);
        // Two rebuilds between the two lists across both refreshes, where selectorsFollowTheTable
        // saw none while its lists' drives stayed.
        QCOMPARE(folders1->count() + files1->count(), 2);

        // The freed letter now names another drive, and choosing it goes there.
        choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, 'd'));
        QCOMPARE(panels.DirectoryListBox1->Directory(), FolderPath(shares.at("c")));
        QCOMPARE(namesOf(*panels.FileListBox1), QStringList({"in-c.jpg"}));
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), QString("d: //nas/c"));
        QCOMPARE(panels.DriveComboBox2->Drive(), 'E');
    }

    void listOnAGoneDriveMovesOnTheUsersChoice_data()
    {
        QTest::addColumn<bool>("chooseC");
        QTest::newRow("the user chooses drive C") << true;
        QTest::newRow("the user enters the root row") << false;
    }
    void listOnAGoneDriveMovesOnTheUsersChoice()
    {
        QFETCH(bool, chooseC);
        Shares shares;
        shares.mount("a");
        LiveDriveTable drives(shares.system.root(), false);
        Panels panels(drives);
        panels.enterDriveC();
        // The list sits below the share's mount point, in a/sub.
        panels.DirectoryListBox1->SetDirectory(FolderPath(shares.at("a/sub")));
        shares.unmount("a");
        drives.Refresh();
        QCOMPARE(QString::fromStdString(panels.DirectoryListBox1->ItemText(0)), QString("D:\\"));

        if (chooseC) {
            choose(panels.DriveComboBox1, entryOf(panels.DriveComboBox1, 'c'));
            // Choosing C: goes to that drive's root, "/".
            QCOMPARE(panels.DirectoryListBox1->Directory(), FolderPath("/"));
        } else {
            // The root row still leads to the gone drive's mount point, which
            // is a folder on C: now.
            panels.DirectoryListBox1->SetItemIndex(0);
            panels.DirectoryListBox1->OpenCurrent();
            // The mount point's own contents, in-a.jpg, show again, now read as a plain folder on
            // C:.
            QCOMPARE(panels.DirectoryListBox1->Directory(), FolderPath(shares.at("a")));
            QCOMPARE(QString::fromStdString(panels.DirectoryListBox1->ItemText(0)), QString("C:\\"));
            QCOMPARE(namesOf(*panels.FileListBox1), QStringList({"in-a.jpg"}));
        }
        // Either way, the list and its selector both end up back on C:.
        QCOMPARE(panels.DirectoryListBox1->Drive(), 'C');
        QCOMPARE(panels.DriveComboBox1->Drive(), 'C');
        QCOMPARE(QString::fromStdString(panels.DriveComboBox1->Text()), QString("c: []"));
    }
};

// Creates the application object the widgets need and runs every slot above.
QTEST_MAIN(TestLiveDriveTable)
#include "tst_livedrivetable.moc"
