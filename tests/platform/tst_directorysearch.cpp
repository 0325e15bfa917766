/*
 * Checks how DirectorySearch::files, folders and entries sort a real temporary folder's entries
 * into lists of file names and folder names. MixedFolder builds one entry of each kind: plain and
 * hidden files and folders, links to a file and a folder, dangling and self-looping links, a FIFO
 * and a socket. Each test compares the sorted lists and the returned SysError, where a default
 * SysError means success. The output vectors start out holding "left over", so each check also
 * shows that a call empties its output before filling it, whether it succeeds or fails.
 */
#include "platform/DirectorySearch.h"

#include "tests/support/TestDir.h"

#include <QTest>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::DirectorySearch;
using platform::FolderPath;
using platform::SysError;

namespace {

// Takes the vector by value and returns it sorted, so comparisons do not depend on the order in
// which the folder happens to be read.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// A folder holding one entry of every kind a listing must tell apart.
class MixedFolder {
public:
    MixedFolder()
    {
        // Only a.jpg gets contents. The Cyrillic name with an upper-case extension and the name
        // holding a backslash are expected back exactly as written.
        m_dir.makeFile("a.jpg", "picture");
        m_dir.makeFile("Фото 1.JPG");
        m_dir.makeFile("back\\slash.txt");
        // Names starting with a dot, this file and .hidden-folder below, appear in neither
        // expected list.
        m_dir.makeFile(".hidden.jpg");
        m_dir.makeFolder("sub");
        m_dir.makeFolder("Папка");
        m_dir.makeFolder(".hidden-folder");
        m_dir.makeLink("link-to-file.jpg", "a.jpg");
        m_dir.makeLink("link-to-folder", "sub");
        // The dangling link and the link to itself have no target that can be followed, so neither
        // list is expected to hold them.
        m_dir.makeLink("dangling.jpg", "nowhere.jpg");
        m_dir.makeLink("loop", "loop");
        // The FIFO and the socket have .jpg names like real pictures, yet they are expected in
        // neither list. A name ending alone does not make an entry a file.
        if (::mkfifo(m_dir.pathOf("pipe.jpg").c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO");
        makeSocket(m_dir.pathOf("socket.jpg"));
    }
    FolderPath folder() const { return FolderPath(m_dir.path()); }
    const TestDir& dir() const { return m_dir; }

private:
    // bind creates the socket's file at path. The descriptor is then closed, and the file stays in
    // the folder as an entry of its own kind.
    static void makeSocket(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The value-initialised sun_path is all zeros, so a path strictly shorter than the array
        // keeps its terminating NUL after the copy.
        if (path.size() >= sizeof(address.sun_path))
            throw std::runtime_error("socket path too long");
        std::copy(path.begin(), path.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot make a socket");
        ::close(fd);
    }

    TestDir m_dir;
};

} // namespace

class TestDirectorySearch : public QObject {
    Q_OBJECT

private slots:
    void filesAreRegularFilesAfterLinks()
    {
        const MixedFolder mixed;
        std::vector<std::string> names{"left over"};
        QCOMPARE(DirectorySearch::files(mixed.folder(), names), SysError());
        QCOMPARE(sorted(names),
                 (std::vector<std::string>{"a.jpg", "back\\slash.txt", "link-to-file.jpg", "Фото 1.JPG"}));
    }

    void foldersAreSubfoldersAfterLinks()
    {
        const MixedFolder mixed;
        std::vector<std::string> names{"left over"};
        QCOMPARE(DirectorySearch::folders(mixed.folder(), names), SysError());
        QCOMPARE(sorted(names), (std::vector<std::string>{"link-to-folder", "sub", "Папка"}));
    }

    // One reading gives both lists, each as its own call gives it; a folder
    // that cannot be listed leaves both empty.
    void entriesAreFilesAndFoldersInOneReading()
    {
        const MixedFolder mixed;
        std::vector<std::string> files{"left over"};
        std::vector<std::string> folders{"left over"};
        QCOMPARE(DirectorySearch::entries(mixed.folder(), files, folders), SysError());
        QCOMPARE(sorted(files),
                 (std::vector<std::string>{"a.jpg", "back\\slash.txt", "link-to-file.jpg", "Фото 1.JPG"}));
        QCOMPARE(sorted(folders), (std::vector<std::string>{"link-to-folder", "sub", "Папка"}));

        files = {"left over"};
        folders = {"left over"};
        // A regular file given as the folder fails with ENOTDIR. Both outputs, "left over"
        // included, are left empty.
        QCOMPARE(DirectorySearch::entries(FolderPath(mixed.dir().pathOf("a.jpg")), files, folders), SysError(ENOTDIR));
        QVERIFY(files.empty());
        QVERIFY(folders.empty());
    }

    void emptyFolder()
    {
        const TestDir dir;
        std::vector<std::string> files{"left over"};
        std::vector<std::string> folders{"left over"};
        QCOMPARE(DirectorySearch::files(FolderPath(dir.path()), files), SysError());
        QCOMPARE(DirectorySearch::folders(FolderPath(dir.path()), folders), SysError());
        QVERIFY(files.empty());
        QVERIFY(folders.empty());
    }

    void manyNames()
    {
        const TestDir dir;
        // With 3000 names, the count check plus the check that no two sorted neighbours are equal
        // show that each name comes back exactly once.
        for (int i = 0; i < 3000; ++i)
            dir.makeFile("IMG_" + std::to_string(i) + ".jpg");
        std::vector<std::string> names;
        QCOMPARE(DirectorySearch::files(FolderPath(dir.path()), names), SysError());
        QCOMPARE(names.size(), std::size_t(3000));
        names = sorted(names);
        QCOMPARE(std::adjacent_find(names.begin(), names.end()), names.end());
    }

    void unlistableFolder_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("a file") << "a.jpg" << ENOTDIR;
        // A dangling link fails like a missing path with ENOENT, so the link is followed rather
        // than listed as itself.
        QTest::newRow("a dangling link") << "dangling.jpg" << ENOENT;
    }
    void unlistableFolder()
    {
        QFETCH(QString, relative);
        QFETCH(int, error);
        const MixedFolder mixed;
        const FolderPath folder(mixed.dir().pathOf(relative.toStdString()));
        std::vector<std::string> names{"left over"};
        QCOMPARE(DirectorySearch::files(folder, names), SysError(error));
        QVERIFY(names.empty());
        names = {"left over"};
        QCOMPARE(DirectorySearch::folders(folder, names), SysError(error));
        QVERIFY(names.empty());
    }

    void unreadableFolder()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not stop the superuser");
        const TestDir dir;
        const std::string locked = dir.makeFolder("locked");
        dir.makeFile("locked/a.jpg");
        // Mode 0 takes away read and search permission. The mode is put back before any check,
        // because a failing QCOMPARE returns at once and would leave the folder locked for
        // TestDir's removal.
        QCOMPARE(::chmod(locked.c_str(), 0), 0);
        std::vector<std::string> names{"left over"};
        const SysError error = DirectorySearch::files(FolderPath(locked), names);
        ::chmod(locked.c_str(), 0700);
        QCOMPARE(error, SysError(EACCES));
        QVERIFY(names.empty());
    }
};

QTEST_GUILESS_MAIN(TestDirectorySearch)
#include "tst_directorysearch.moc"
