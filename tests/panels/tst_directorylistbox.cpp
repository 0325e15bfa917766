/*
 * Qt Test cases for the folder list. Each builds a TDirectoryListBox, either alone or wired to a
 * TFileListBox inside a shown window by Chain, then moves it with SetDirectory, SetDrive, double
 * clicks and keys. The cases check the rows it shows, the folder and folder identity it records,
 * and how often it and its file list rebuild. init puts the process in / before every case, so the
 * checks that the process folder never moves start from a known place. The helpers read row texts,
 * locate rows by text and screen position, and read identities and open descriptors from the
 * platform layer and /proc.
 */
#include "PanelFixture.h"

#include "framework/Glyph.h"
#include "platform/CurrentFolder.h"

#include <QTest>

#include "platform/FolderIdentity.h"

#include <QDir>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FolderIdentity;
using platform::FolderPath;
using Kind = TDirectoryListBox::TRowKind;

Q_DECLARE_METATYPE(TDirectoryListBox::TRowKind)

enum class Entering { StartUp, FolderPath, WindowsPath, DoubleClick, Drive, Link };
// Entering and Meanwhile are read with QFETCH from data columns, which needs them declared as
// metatypes like the row kind above.
Q_DECLARE_METATYPE(Entering)

enum class Meanwhile { Unchanged, Replaced, Removed };
Q_DECLARE_METATYPE(Meanwhile)

namespace {

// The folder's path components below the root: "/tmp/a/b" gives tmp, a, b.
QStringList componentsOf(const std::string& native)
{
    // SkipEmptyParts drops the empty piece before the leading slash and any from doubled or
    // trailing slashes, so "/" gives an empty list.
    return QString::fromStdString(native).split('/', Qt::SkipEmptyParts);
}

// Row texts in row order, path rows first, exactly as ItemText reports them.
QStringList rowTexts(const TDirectoryListBox& list)
{
    QStringList texts;
    for (int i = 0; i < list.Count(); ++i)
        texts << QString::fromStdString(list.ItemText(i));
    return texts;
}

int rowOf(const TDirectoryListBox& list, const QString& text)
{
    // lastIndexOf makes a name that appears both as a path row and as a subfolder row resolve to
    // the later, deeper row; a missing text gives -1.
    return static_cast<int>(rowTexts(list).lastIndexOf(text));
}

QPoint centreOf(TDirectoryListBox& list, int row)
{
    QListView* view = viewOf(&list);
    // The rectangle is in viewport coordinates, which is what the mouse events in doubleClick and
    // the tests need.
    return view->visualRect(view->model()->index(row, 0)).center();
}

// A double click as the window system delivers it: a click, then the second
// press arriving as a double click. QTest's own sends the second part only.
void doubleClick(TDirectoryListBox& list, int row)
{
    // Mouse events go to the viewport, since a QListView takes its mouse input there rather than
    // on the view itself.
    QWidget* viewport = viewOf(&list)->viewport();
    const QPoint centre = centreOf(list, row);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre);
}

QString currentFolder()
{
    FolderPath current;
    // A failed read gives an empty text, which then differs from any folder a test expects.
    if (platform::CurrentFolder::read(current).failed())
        return {};
    return QString::fromStdString(current.native());
}

std::optional<FolderIdentity> identityAt(const std::string& path)
{
    FolderIdentity identity;
    // A failed read gives nullopt, which compares unequal to any identity the list recorded.
    if (FolderIdentity::read(path, identity).failed())
        return std::nullopt;
    return identity;
}

// Whether any descriptor of this process refers to the folder at path.
bool heldOpen(const std::string& path)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        // Each entry under /proc/self/fd is a link to what that descriptor refers to; the target
        // is compared exactly, so path must be in the resolved form the kernel shows.
        if (entry.symLinkTarget().toStdString() == path)
            return true;
    }
    return false;
}

// A folder list and its file list inside a shown window, at dir/start.
struct Chain {
    Chain()
    {
        window.resize(200, 400);
        files = new TFileListBox(&window);
        folders = new TDirectoryListBox(&window);
        folders->SetBounds(0, 0, 169, 300);
        // Linking the lists here is what lets the tests see the file list follow, or not follow,
        // each move of the folder list.
        folders->SetFileList(files);
        window.show();
    }
    QWidget window;
    TFileListBox* files;
    TDirectoryListBox* folders;
};

} // namespace

class TestDirectoryListBox : public QObject {
    Q_OBJECT

private slots:
    // Runs before every case, so a case that changes folders (StartUp, elsewhere, start) cannot
    // leak its process folder into the next.
    void init() { QVERIFY(::chdir("/") == 0); }

    void rowsBelowTheRoot()
    {
        TestDir dir;
        for (const char* name : {"x/y/beta", "x/y/Alpha", "x/y/10", "x/y/9", "x/y/.hidden"})
            dir.makeFolder(name);
        dir.makeFile("x/y/file.txt");
        dir.makeLink("x/y/gamma", "beta");
        const FolderPath y(dir.pathOf("x/y"));

        TDirectoryListBox list;
        list.SetDirectory(y);
        QCOMPARE(list.Directory(), y);

        const QStringList path = componentsOf(y.native());
        // The expected order puts 9 before 10 and ignores case, leaves out the hidden folder and
        // the plain file, and lists the link to beta as a subfolder in its own right.
        QCOMPARE(rowTexts(list), QStringList({"C:\\"}) + path + QStringList({"9", "10", "Alpha", "beta", "gamma"}));
        // Row 0 is the root, so the current row's index equals the number of components; for
        // /tmp/d/x/y that is 4, with rows 0 to 3 above it.
        const int current = static_cast<int>(path.size());
        QCOMPARE(list.ItemIndex(), current);

        FolderPath expected("/");
        // Path rows sit at a level equal to their row, and each row's path is the one before it
        // plus that row's component, starting from /.
        for (int row = 0; row <= current; ++row) {
            QCOMPARE(list.ItemKind(row), row == current ? Kind::Current : Kind::Open);
            QCOMPARE(list.ItemLevel(row), row);
            QCOMPARE(list.GetItemPath(row), expected);
            if (row < current)
                expected = expected.child(path[row].toStdString());
        }
        // Every row after the current one is a subfolder, one level deeper than the current row.
        for (int row = current + 1; row < list.Count(); ++row) {
            QCOMPARE(list.ItemKind(row), Kind::Closed);
            QCOMPARE(list.ItemLevel(row), current + 1);
            QCOMPARE(list.GetItemPath(row), y.child(list.ItemText(row)));
        }
    }

    void rootHasOnePathRow()
    {
        TDirectoryListBox list;
        list.SetDirectory(platform::WindowsPath("C:\\"));
        QCOMPARE(list.Directory(), FolderPath("/"));
        QCOMPARE(QString::fromStdString(list.ItemText(0)), QString("C:\\"));
        QCOMPARE(list.ItemKind(0), Kind::Current);
        QVERIFY(rowTexts(list).contains("tmp"));
        for (int row = 1; row < list.Count(); ++row) {
            QCOMPARE(list.ItemKind(row), Kind::Closed);
            QCOMPARE(list.ItemLevel(row), 1);
        }
    }

    void rowsShowTheirPictureAtTheirIndent_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("picture");
        QTest::newRow("root on the way down") << 0 << "OPENFOLDER";
        QTest::newRow("current folder") << 1 << "CURRENTFOLDER";
        // Row 2 is the first subfolder of /tmp, so this row needs /tmp to hold at least one
        // subfolder.
        QTest::newRow("subfolder") << 2 << "CLOSEDFOLDER";
    }
    void rowsShowTheirPictureAtTheirIndent()
    {
        QFETCH(int, row);
        QFETCH(QString, picture);
        TDirectoryListBox list;
        list.SetDirectory(FolderPath("/tmp"));
        list.resize(169, 200);
        // No row is selected, so no highlight recolours the pictures being compared.
        list.SetItemIndex(-1);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        QListView* view = viewOf(&list);
        const QImage shown = view->viewport()->grab().toImage();
        const QImage glyph = Glyph::fromResource(":/panels/" + picture + ".bmp").toImage();
        QCOMPARE(glyph.size(), QSize(16, 15));
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // Pictures are drawn 2 pixels in from the row's left edge plus 8 per level; a level 1 row
        // puts its picture at left + 10.
        const QPoint origin(rect.left() + 2 + 8 * list.ItemLevel(row), rect.top());
        int opaque = 0;
        for (int y = 0; y < glyph.height(); ++y) {
            for (int x = 0; x < glyph.width(); ++x) {
                // Only fully opaque picture pixels are compared, since the others let the
                // background show through.
                if (qAlpha(glyph.pixel(x, y)) != 255)
                    continue;
                ++opaque;
                QCOMPARE(shown.pixel(origin + QPoint(x, y)), glyph.pixel(x, y));
            }
        }
        // Of the 240 pixels in a 16 by 15 picture, more than 100 must be opaque and must match, so
        // a nearly empty picture cannot pass.
        QVERIFY(opaque > 100);
    }

    void doubleClickAndEnterEnterTheSelectedRow()
    {
        TestDir dir;
        dir.makeFolder("x/y/z");
        dir.makeFile("x/in-x.txt");
        dir.makeFile("x/y/z/in-z.txt");
        Chain chain;
        chain.folders->SetDirectory(FolderPath(dir.pathOf("x/y")));
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));
        const auto fileRebuilds = rebuildsOf(chain.files);

        // Double clicking a path row above the current one moves both lists there with a single
        // file list rebuild and leaves the process folder at /.
        doubleClick(*chain.folders, rowOf(*chain.folders, "x"));
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("x")));
        QCOMPARE(chain.files->Directory(), FolderPath(dir.pathOf("x")));
        QCOMPARE(namesOf(*chain.files), QStringList({"in-x.txt"}));
        QCOMPARE(fileRebuilds->count(), 1);
        QCOMPARE(currentFolder(), QString("/"));

        chain.folders->SetItemIndex(rowOf(*chain.folders, "y"));
        // Return and Enter both enter the selected row, each costing one more file list rebuild.
        QTest::keyClick(viewOf(chain.folders), Qt::Key_Return);
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("x/y")));
        QCOMPARE(fileRebuilds->count(), 2);

        chain.folders->SetItemIndex(rowOf(*chain.folders, "z"));
        QTest::keyClick(viewOf(chain.folders), Qt::Key_Enter);
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("x/y/z")));
        QCOMPARE(namesOf(*chain.files), QStringList({"in-z.txt"}));
        QCOMPARE(fileRebuilds->count(), 3);
    }

    void clicksArrowsAndTypingOnlySelect()
    {
        TestDir dir;
        for (const char* name : {"alpha", "beta", "bravo", "charlie"})
            dir.makeFolder(name);
        Chain chain;
        chain.folders->SetDirectory(FolderPath(dir.path()));
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));
        const auto folderRebuilds = rebuildsOf(chain.folders);
        const auto fileRebuilds = rebuildsOf(chain.files);
        QListView* view = viewOf(chain.folders);
        // After SetDirectory the selected row is the current folder, so Down reaches the first
        // subfolder, alpha.
        const int current = chain.folders->ItemIndex();

        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(chain.folders->ItemIndex(), rowOf(*chain.folders, "alpha"));
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(chain.folders->ItemIndex(), current);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          centreOf(*chain.folders, rowOf(*chain.folders, "charlie")));
        QCOMPARE(chain.folders->ItemIndex(), rowOf(*chain.folders, "charlie"));
        // Typed letters select by prefix: "br" skips beta and lands on bravo, starting from
        // charlie.
        QTest::keyClicks(view, "br");
        QCOMPARE(chain.folders->ItemIndex(), rowOf(*chain.folders, "bravo"));

        QCOMPARE(chain.folders->Directory(), FolderPath(dir.path()));
        // None of the selection moves rebuild either list or change the folder.
        QCOMPARE(folderRebuilds->count(), 0);
        QCOMPARE(fileRebuilds->count(), 0);
    }

    void enteringTheCurrentFolderRereadsNothing()
    {
        TestDir dir;
        dir.makeFolder("sub");
        Chain chain;
        chain.folders->SetDirectory(FolderPath(dir.path()));
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));
        const auto folderRebuilds = rebuildsOf(chain.folders);
        const auto fileRebuilds = rebuildsOf(chain.files);

        // Entering the folder the list is already on, by double click or by path, rebuilds
        // nothing.
        doubleClick(*chain.folders, chain.folders->ItemIndex());
        chain.folders->SetDirectory(FolderPath(dir.path()));
        QCOMPARE(folderRebuilds->count(), 0);
        QCOMPARE(fileRebuilds->count(), 0);
    }

    void enteringALinkLandsInTheFolderTheSystemReports()
    {
        TestDir dir;
        dir.makeFolder("real");
        dir.makeLink("link", "real");
        TDirectoryListBox list;
        list.SetDirectory(FolderPath(dir.pathOf("link")));
        // The link is resolved: the list records the real folder, and the current row shows its
        // name rather than the link's.
        QCOMPARE(list.Directory(), FolderPath(dir.pathOf("real")));
        QCOMPARE(QString::fromStdString(list.ItemText(list.ItemIndex())), QString("real"));
    }

    // However the list comes to a folder, it records the identity of the
    // folder it entered, and holds nothing open to do so.
    void enteringRecordsTheFolderIdentity_data()
    {
        QTest::addColumn<Entering>("way");
        QTest::newRow("start-up at the process folder") << Entering::StartUp;
        QTest::newRow("a folder path") << Entering::FolderPath;
        QTest::newRow("a path in the Windows form") << Entering::WindowsPath;
        QTest::newRow("a double-click on a subfolder row") << Entering::DoubleClick;
        QTest::newRow("a drive") << Entering::Drive;
        QTest::newRow("a link, which records where it leads") << Entering::Link;
    }
    void enteringRecordsTheFolderIdentity()
    {
        QFETCH(Entering, way);
        TestDir dir;
        dir.makeFolder("share/target");
        dir.makeLink("link", "share/target");
        const std::string target = dir.pathOf("share/target");
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda1");
        system.mount(dir.pathOf("share"), "nfs", "server:/share");
        LiveDriveTable drives(system.read());
        if (way == Entering::StartUp)
            QVERIFY(::chdir(target.c_str()) == 0);
        TDirectoryListBox list(nullptr, drives);
        list.resize(169, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        std::string expected = target;
        // In the fake drive table, D: is the nfs mount at share: D:\target leads to share/target
        // and SetDrive('d') lands on share itself.
        switch (way) {
        case Entering::StartUp:
            break;
        case Entering::FolderPath:
            list.SetDirectory(FolderPath(target));
            break;
        case Entering::WindowsPath:
            list.SetDirectory(platform::WindowsPath("D:\\target"));
            break;
        case Entering::DoubleClick:
            list.SetDirectory(FolderPath(dir.pathOf("share")));
            doubleClick(list, rowOf(list, "target"));
            break;
        case Entering::Drive:
            list.SetDrive('d');
            expected = dir.pathOf("share");
            break;
        case Entering::Link:
            list.SetDirectory(FolderPath(dir.pathOf("link")));
            break;
        }
        QCOMPARE(list.Directory(), FolderPath(expected));
        QVERIFY(list.Directory().identity().has_value());
        QCOMPARE(list.Directory().identity(), identityAt(expected));
        // The identity must be recorded without keeping a descriptor on the folder.
        QVERIFY(!heldOpen(expected));
    }

    // The current folder's path entered again: the same folder changes
    // nothing; another folder now at that path is entered and read anew.
    void enteringTheSamePathAgain_data()
    {
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<bool>("entered");
        QTest::newRow("the same folder") << Meanwhile::Unchanged << false;
        QTest::newRow("another folder put in its place") << Meanwhile::Replaced << true;
        QTest::newRow("the folder removed") << Meanwhile::Removed << false;
    }
    void enteringTheSamePathAgain()
    {
        QFETCH(Meanwhile, meanwhile);
        QFETCH(bool, entered);
        TestDir dir;
        dir.makeFile("x/old.jpg");
        dir.makeFolder("x/old-sub");
        const FolderPath x(dir.pathOf("x"));
        Chain chain;
        chain.folders->SetDirectory(x);
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));
        const auto before = chain.folders->Directory().identity();
        switch (meanwhile) {
        case Meanwhile::Unchanged:
            break;
        case Meanwhile::Replaced:
            // Renaming moves the folder away; for Replaced, makeFile then creates a new x at the
            // same path holding only new.jpg.
            QCOMPARE(::rename(x.native().c_str(), dir.pathOf("x-before").c_str()), 0);
            dir.makeFile("x/new.jpg");
            break;
        case Meanwhile::Removed:
            QCOMPARE(::rename(x.native().c_str(), dir.pathOf("x-before").c_str()), 0);
            break;
        }
        // The counters start after the rename, so they count only what the double click below
        // causes.
        const auto folderRebuilds = rebuildsOf(chain.folders);
        const auto fileRebuilds = rebuildsOf(chain.files);

        // Double clicking the current row re-enters the current path, which compares the recorded
        // identity against what is now at x.
        doubleClick(*chain.folders, chain.folders->ItemIndex());
        QCOMPARE(chain.folders->Directory(), x);
        QCOMPARE(folderRebuilds->count(), entered ? 1 : 0);
        QCOMPARE(fileRebuilds->count(), entered ? 1 : 0);
        if (entered) {
            QCOMPARE(chain.folders->Directory().identity(), identityAt(x.native()));
            QVERIFY(chain.folders->Directory().identity() != before);
            QCOMPARE(namesOf(*chain.files), QStringList({"new.jpg"}));
            QVERIFY(!rowTexts(*chain.folders).contains("old-sub"));
        } else {
            QCOMPARE(chain.folders->Directory().identity(), before);
            QCOMPARE(namesOf(*chain.files), QStringList({"old.jpg"}));
            QVERIFY(rowTexts(*chain.folders).contains("old-sub"));
        }

        // Entered once more, the path changes nothing.
        chain.folders->SetDirectory(x);
        QCOMPARE(folderRebuilds->count(), entered ? 1 : 0);
        QCOMPARE(fileRebuilds->count(), entered ? 1 : 0);
    }

    void folderThatCannotBeEnteredLeavesTheListWhereItWas()
    {
        TestDir dir;
        dir.makeFolder("here/gone");
        TestDir elsewhere;
        Chain chain;
        chain.folders->SetDirectory(FolderPath(dir.pathOf("here")));
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));
        // The subfolder is removed after the rows were read, so its row is still shown when it is
        // double clicked.
        QCOMPARE(::rmdir(dir.pathOf("here/gone").c_str()), 0);
        // Another panel acted last: the process is elsewhere.
        QVERIFY(::chdir(elsewhere.path().c_str()) == 0);
        const auto fileRebuilds = rebuildsOf(chain.files);

        // The failed entry must neither rebuild the file list nor move the process folder back
        // from elsewhere, but it does drop the stale row.
        doubleClick(*chain.folders, rowOf(*chain.folders, "gone"));
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("here")));
        QCOMPARE(chain.files->Directory(), FolderPath(dir.pathOf("here")));
        QCOMPARE(fileRebuilds->count(), 0);
        QVERIFY(!rowTexts(*chain.folders).contains("gone"));
        QCOMPARE(currentFolder(), QString::fromStdString(elsewhere.path()));
    }

    void folderThatMayNotBeSearchedIsNotEntered()
    {
        TestDir dir;
        dir.makeFolder("here/locked/sub");
        // 0600 takes away search permission on locked, so nothing below it can be reached.
        QCOMPARE(::chmod(dir.pathOf("here/locked").c_str(), 0600), 0);
        Chain chain;
        chain.folders->SetDirectory(FolderPath(dir.pathOf("here")));
        {
            PermissionBitsApply permissions;
            const int probe = ::open(dir.pathOf("here/locked/sub").c_str(), O_PATH | O_CLOEXEC);
            // If sub can be opened even so, permission bits are not enforced for this process; the
            // mode is restored first so the folder can be cleaned up.
            if (probe >= 0) {
                ::close(probe);
                ::chmod(dir.pathOf("here/locked").c_str(), 0755);
                QSKIP("this process may search any folder, whatever its permission bits");
            }
            chain.folders->SetDirectory(FolderPath(dir.pathOf("here/locked")));
        }
        ::chmod(dir.pathOf("here/locked").c_str(), 0755);
        // Entering the unsearchable folder fails and leaves both lists where they were, with its
        // row still shown.
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("here")));
        QCOMPARE(chain.files->Directory(), FolderPath(dir.pathOf("here")));
        QVERIFY(rowTexts(*chain.folders).contains("locked"));
    }

    // However the lists move, the process stays in the folder it was started
    // in, and a list made later still starts there.
    void navigationLeavesTheProcessFolderAlone()
    {
        TestDir dir;
        dir.makeFolder("start");
        dir.makeFolder("a/b/c");
        dir.makeLink("link", "a/b/c");
        const QString start = QString::fromStdString(dir.pathOf("start"));
        // The process starts in start, so the new Chain's list begins there without any
        // SetDirectory.
        QVERIFY(::chdir(dir.pathOf("start").c_str()) == 0);
        Chain chain;
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("start")));
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));

        chain.folders->SetDirectory(FolderPath(dir.pathOf("a")));
        doubleClick(*chain.folders, rowOf(*chain.folders, "b"));
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("a/b")));
        chain.folders->SetDirectory(FolderPath(dir.pathOf("link")));
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("a/b/c")));
        // The missing folder cannot be entered, so the list stays on a/b/c; Home then selects the
        // root row and Return enters /.
        chain.folders->SetDirectory(FolderPath(dir.pathOf("missing")));
        QTest::keyClick(viewOf(chain.folders), Qt::Key_Home);
        QTest::keyClick(viewOf(chain.folders), Qt::Key_Return);
        QCOMPARE(chain.folders->Directory(), FolderPath("/"));
        chain.folders->SetDirectory(platform::WindowsPath("C:\\"));
        QCOMPARE(currentFolder(), start);

        TFileListBox later(&chain.window);
        // A file list made afterwards starting in start shows that none of the moves changed the
        // process folder.
        QCOMPARE(QString::fromStdString(later.Directory().native()), start);
    }

    void unreadableFolderShowsNoSubfolders()
    {
        TestDir dir;
        dir.makeFolder("locked/sub");
        dir.makeFile("locked/a.jpg");
        // 0111 allows search but not listing, so the folder can be entered but its entries cannot
        // be read.
        QCOMPARE(::chmod(dir.pathOf("locked").c_str(), 0111), 0);
        Chain chain;
        {
            PermissionBitsApply permissions;
            // stopReading reports false when listing cannot be blocked for this process; the mode
            // is restored before skipping.
            if (!permissions.stopReading(dir.pathOf("locked"))) {
                ::chmod(dir.pathOf("locked").c_str(), 0755);
                QSKIP("this process may read any folder, whatever its permission bits");
            }
            chain.folders->SetDirectory(FolderPath(dir.pathOf("locked")));
        }
        ::chmod(dir.pathOf("locked").c_str(), 0755);
        QCOMPARE(chain.folders->Directory(), FolderPath(dir.pathOf("locked")));
        // With nothing readable, the current row is the last row, so no subfolder rows follow it,
        // and the file list is empty.
        QCOMPARE(chain.folders->ItemKind(chain.folders->Count() - 1), Kind::Current);
        QCOMPARE(chain.files->Count(), 0);
    }

    void removedCurrentFolderBreaksNothing()
    {
        // Held by a pointer so that the whole tree can be removed while the lists still show x/y.
        auto dir = std::make_unique<TestDir>();
        dir->makeFolder("x/y");
        const FolderPath x(dir->pathOf("x"));
        Chain chain;
        chain.folders->SetDirectory(x.child("y"));
        QVERIFY(QTest::qWaitForWindowExposed(&chain.window));
        dir.reset();

        // An update on the removed folder gives an empty file list rather than an error.
        chain.files->Update();
        QCOMPARE(chain.files->Count(), 0);
        doubleClick(*chain.folders, rowOf(*chain.folders, "x"));
        QCOMPARE(chain.folders->Directory(), x.child("y"));
        chain.folders->SetDirectory(platform::WindowsPath("C:\\"));
        QCOMPARE(chain.folders->Directory(), FolderPath("/"));
        QCOMPARE(chain.files->Directory(), FolderPath("/"));
        chain.window.repaint();
    }
};

// QTEST_MAIN provides main, creating the application object that the shown windows and the event
// loop need, and runs each slot with init before it.
QTEST_MAIN(TestDirectoryListBox)
#include "tst_directorylistbox.moc"
