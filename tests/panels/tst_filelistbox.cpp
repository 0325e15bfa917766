/*
 * Qt Test cases for TFileListBox: each builds a TestDir on disk, points a list at it with
 * SetDirectory and compares the names it shows through namesOf. The cases cover which kinds of
 * entry are listed, how SetMask patterns pick names, the order of names, and when the list reads
 * its folder again, counted through rebuildsOf. Other cases cover removed, unreadable and
 * stuck-marked folders, which list nothing, and the pixel height of rows once the list is shown.
 */
#include "PanelFixture.h"

#include "panels/DeadlineCall.h"
#include "platform/CurrentFolder.h"

#include <QElapsedTimer>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <memory>
#include <thread>

using platform::FolderPath;

namespace {

// Wraps the TestDir's path in the FolderPath type that SetDirectory takes.
FolderPath folderOf(const TestDir& dir)
{
    return FolderPath(dir.path());
}

// Leaves a Unix-domain socket file at path by binding a socket there, so the folder holds an entry
// that is neither file, folder nor pipe.
void makeSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The memcpy below copies the terminating NUL too, so the path must be strictly shorter than
    // sun_path.
    QVERIFY(path.size() < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The descriptor is closed before the result is checked, because a failing QCOMPARE returns
    // from this helper and would otherwise leak it; the bound socket file stays on disk after
    // close.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    QCOMPARE(bound, 0);
}

} // namespace

class TestFileListBox : public QObject {
    Q_OBJECT

private slots:
    // Runs before each case, so readingHoldsNoFolder starts from a known current folder.
    void init() { QVERIFY(::chdir("/") == 0); }

    // Of the eight entries, only the visible regular file and the link that resolves to it are
    // expected; the folder, pipe, socket, dot-file, dangling link and link to a folder are all
    // left out.
    void listsOnlyVisibleRegularFiles()
    {
        TestDir dir;
        dir.makeFile("photo.jpg", "data");
        dir.makeFile(".hidden.jpg");
        dir.makeFolder("folder.jpg");
        QCOMPARE(::mkfifo(dir.pathOf("pipe.jpg").c_str(), 0600), 0);
        makeSocket(dir.pathOf("socket.jpg"));
        dir.makeLink("dangling.jpg", "nowhere.jpg");
        dir.makeLink("linked.jpg", "photo.jpg");
        dir.makeLink("linked folder", "folder.jpg");

        TFileListBox list;
        list.SetDirectory(folderOf(dir));
        QCOMPARE(namesOf(list), QStringList({"linked.jpg", "photo.jpg"}));
    }

    void masks_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("names");
        // README has no dot yet still matches, so *.* does not require an extension.
        QTest::newRow("*.* lists every name, dotless ones too")
            << "*.*" << QStringList({"a.jpg", "B.JPG", "c.jpeg", "d.Jpg.txt", "README"});
        // c.jpeg fails because its extension is longer, and d.Jpg.txt fails because its last
        // extension is txt, while B.JPG passes despite its case.
        QTest::newRow("*.Jpg ignores letter case, not the length of the extension")
            << "*.Jpg" << QStringList({"a.jpg", "B.JPG"});
        // Worked through: *.txt adds d.Jpg.txt, *.jpg adds a.jpg and B.JPG, and ?.JPG adds them
        // again; the five names are then shown in name order, not grouped by pattern.
        QTest::newRow("two patterns each list their names, duplicates kept, all in order")
            << "*.txt;*.jpg;?.JPG" << QStringList({"a.jpg", "a.jpg", "B.JPG", "B.JPG", "d.Jpg.txt"});
        QTest::newRow("a mask nothing matches") << "*.bmp" << QStringList();
        // The empty pattern after ';' adds no names, so only *.txt contributes.
        QTest::newRow("an empty pattern after the separator matches nothing more")
            << "*.txt;" << QStringList({"d.Jpg.txt"});
    }
    // The mask is set after the folder, so the list reads the folder once more for the new mask.
    void masks()
    {
        QFETCH(QString, mask);
        QFETCH(QStringList, names);
        TestDir dir;
        for (const char* name : {"a.jpg", "B.JPG", "c.jpeg", "d.Jpg.txt", "README"})
            dir.makeFile(name);
        TFileListBox list;
        list.SetDirectory(folderOf(dir));
        list.SetMask(mask.toStdString());
        QCOMPARE(namesOf(list), names);
    }

    // Each row holds names already in the order the list must show them.
    void order_data()
    {
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("digit runs by value") << QStringList({"IMG_2.jpg", "IMG_10.jpg", "IMG_100.jpg"});
        // The values exceed 64 bits, so the runs must be compared by length and digits: twenty
        // nines sort before both 24-digit numbers.
        QTest::newRow("digit runs longer than 20 digits") << QStringList(
            {"x99999999999999999999.jpg", "x100000000000000000000000.jpg", "x100000000000000000000001.jpg"});
        // IMG_007 and IMG_7 hold the same value, so their bytes decide; '0' comes before '7'.
        QTest::newRow("equal values ordered by their bytes") << QStringList({"IMG_007.jpg", "IMG_7.jpg", "IMG_8.jpg"});
        // Plain byte order would put Banana first; ignoring case puts apple first.
        QTest::newRow("letter case ignored") << QStringList({"apple.txt", "Banana.txt", "cherry.txt"});
        // Фото 2 and фото 10 differ only in case before the digits, so 2 sorts before 10 by value.
        QTest::newRow("cyrillic, letter case ignored")
            << QStringList({"абрикос.jpg", "Фото 2.JPG", "фото 10.jpg", "Яблоко.txt"});
        // The backslash is not treated as a separator; it is compared as a character at its
        // position.
        QTest::newRow("a backslash is part of the name") << QStringList({"a\\b.txt", "a\\c.txt", "ab.txt"});
    }
    void order()
    {
        QFETCH(QStringList, sorted);
        TestDir dir;
        // Files are created in reverse order, so creation order cannot produce the expected order
        // by chance.
        for (qsizetype i = sorted.size(); i-- > 0;)
            dir.makeFile(sorted[i].toStdString());
        TFileListBox list;
        list.SetDirectory(folderOf(dir));
        QCOMPARE(namesOf(list), sorted);
        QCOMPARE(list.Count(), static_cast<int>(sorted.size()));
    }

    // Setting the same folder, or the mask *.*, triggers no read, which shows *.* is the mask the
    // list starts with.
    void rereadsOnlyWhenFolderOrMaskChangesOrWhenTold()
    {
        TestDir first;
        TestDir second;
        first.makeFile("old.jpg");
        TFileListBox list;
        list.SetDirectory(folderOf(first));
        const auto rebuilds = rebuildsOf(&list);

        list.SetDirectory(folderOf(first));
        list.SetMask("*.*");
        QCOMPARE(rebuilds->count(), 0);

        // A file added on disk stays unseen until Update reads the folder again.
        first.makeFile("new.jpg");
        QCOMPARE(namesOf(list), QStringList({"old.jpg"}));

        list.Update();
        QCOMPARE(rebuilds->count(), 1);
        QCOMPARE(namesOf(list), QStringList({"new.jpg", "old.jpg"}));

        // A different mask and a different folder each cost exactly one rebuild.
        list.SetMask("*.JPG");
        QCOMPARE(rebuilds->count(), 2);
        list.SetDirectory(folderOf(second));
        QCOMPARE(rebuilds->count(), 3);
        QVERIFY(list.Items().empty());
    }

    // Reading a folder does not make it the process's own, which would keep
    // its drive from being unmounted.
    void readingHoldsNoFolder()
    {
        // init left the process in "/"; listing and updating must leave it there.
        TestDir dir;
        TFileListBox list;
        list.SetDirectory(folderOf(dir));
        list.Update();
        FolderPath current;
        QVERIFY(platform::CurrentFolder::read(current).ok());
        QCOMPARE(QString::fromStdString(current.native()), QString("/"));
    }

    void removedFolderListsNothing()
    {
        auto dir = std::make_unique<TestDir>();
        dir->makeFile("a.jpg");
        const FolderPath folder = folderOf(*dir);
        TFileListBox list;
        list.SetDirectory(folder);
        QCOMPARE(list.Count(), 1);
        // Deletes the folder on disk while the list still points at it.
        dir.reset();

        // Update on a vanished folder empties the list rather than keeping the names it read
        // before.
        list.Update();
        QCOMPARE(list.Count(), 0);
        // A child of the missing folder also lists nothing, and the list must still be shown
        // without trouble.
        list.SetDirectory(folder.child("below"));
        QCOMPARE(list.Count(), 0);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
    }

    // A mount marked stuck (by a copy run left waiting on it) lists nothing,
    // at once, until the mark is let go of, which the run's thread does.
    void stuckMountListsNothingUntilTheMarkGoes()
    {
        TestDir dir;
        dir.makeFile("a.jpg");
        TFileListBox list;
        list.SetDirectory(folderOf(dir));
        QCOMPARE(list.Count(), 1);
        // Two marks on the same folder; each is held for as long as its shared pointer lives.
        std::shared_ptr<void> mark = DeadlineCall::MarkStuck(folderOf(dir));
        std::shared_ptr<void> second = DeadlineCall::MarkStuck(folderOf(dir));
        QElapsedTimer clock;
        clock.start();
        list.Update();
        QCOMPARE(list.Count(), 0);
        // The empty result must come at once, well inside the deadline, rather than after waiting
        // on the mount.
        QVERIFY(clock.elapsed() < DeadlineCall::Deadline / 2);
        // The pointer is moved into a thread's lambda and destroyed on that thread, releasing the
        // mark there as a copy run's thread would.
        std::thread([held = std::move(mark)] {}).join();
        list.Update();
        // One mark is still held, so the folder still lists nothing.
        QCOMPARE(list.Count(), 0);
        std::thread([held = std::move(second)] {}).join();
        list.Update();
        QCOMPARE(list.Count(), 1);
    }

    void unreadableFolderListsNothing()
    {
        TestDir dir;
        dir.makeFile("locked/a.jpg");
        // Mode 0111 keeps search permission but removes read permission on the folder.
        QCOMPARE(::chmod(dir.pathOf("locked").c_str(), 0111), 0);
        TFileListBox list;
        {
            PermissionBitsApply permissions;
            // If stopReading reports that the bits cannot stop this process, the mode is restored
            // and the case is skipped.
            if (!permissions.stopReading(dir.pathOf("locked"))) {
                ::chmod(dir.pathOf("locked").c_str(), 0755);
                QSKIP("this process may read any folder, whatever its permission bits");
            }
            // The folder is read while the bits apply; after the scope ends, the mode is put back.
            list.SetDirectory(folderOf(dir).child("locked"));
        }
        ::chmod(dir.pathOf("locked").c_str(), 0755);
        // Restoring the mode alone does not reread the folder; only Update finds a.jpg.
        QCOMPARE(list.Count(), 0);
        list.Update();
        QCOMPARE(list.Count(), 1);
    }

    void rowsAreThirteenPixelsHigh()
    {
        TestDir dir;
        dir.makeFile("a.jpg");
        dir.makeFile("b.jpg");
        TFileListBox list;
        list.SetDirectory(folderOf(dir));
        // The size leaves room for both rows to be laid out.
        list.resize(169, 161);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QListView* view = viewOf(&list);
        // With 13-pixel rows, the second row starts at 13, just below the first row's pixels 0 to
        // 12.
        const QRect second = view->visualRect(view->model()->index(1, 0));
        QCOMPARE(second.height(), 13);
        QCOMPARE(second.top(), 13);
    }
};

// Creates the application object the widgets need and runs every slot above.
QTEST_MAIN(TestFileListBox)
#include "tst_filelistbox.moc"
