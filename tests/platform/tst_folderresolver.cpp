/*
 * Checks FolderResolver::resolve, which turns a written path into the folder's own path with its
 * FolderIdentity, or refuses with chdir's error. init saves the process's current folder before
 * each test, so the resolving rows can confirm that resolve leaves it where it was, and counts of
 * /proc/self/fd show that resolve leaves no descriptor open. Refusing rows check that the output
 * keeps its text and has no identity; the permission test is skipped where the process may search
 * any folder.
 */
#include "platform/FolderResolver.h"

#include "platform/CurrentFolder.h"
#include "tests/support/PermissionBitsApply.h"
#include "tests/support/TestDir.h"

#include <QDir>
#include <QTest>

#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CurrentFolder;
using platform::FolderIdentity;
using platform::FolderPath;
using platform::FolderResolver;
using platform::SysError;

namespace {

// Reads a path's identity directly, to compare with what resolve reports; a failed read gives
// nullopt, which matches no real identity.
std::optional<FolderIdentity> identityAt(const std::string& path)
{
    FolderIdentity identity;
    if (FolderIdentity::read(path, identity).failed())
        return std::nullopt;
    return identity;
}

// Counts the entries of /proc/self/fd, one per open descriptor; QDir::System lets links to pipes
// and sockets count too. The descriptor used for the listing is counted alike in every call, so
// two counts can be compared.
qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

} // namespace

class TestFolderResolver : public QObject {
    Q_OBJECT

private slots:
    // SysError() is the no-error value, so this requires that the current folder could be read.
    void init() { QCOMPARE(CurrentFolder::read(m_start), SysError()); }

    // Every way of writing a path to a folder leads to the folder's own name,
    // with its identity, and the process stays where it was.
    void resolvesToTheFolderTheSystemNames_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "photos"
                               << "photos";
        QTest::newRow("cyrillic and a blank") << "Фото 2007"
                                              << "Фото 2007";
        QTest::newRow("backslash in the name") << "a\\b"
                                               << "a\\b";
        // Three components of 120 letters add 362 characters to the test folder's own path.
        const QString deep = QString(120, 'x') + "/" + QString(120, 'y') + "/" + QString(120, 'z');
        QTest::newRow("longer than the first buffer") << deep << deep;
        // The expected answer is the link's target, not the link.
        QTest::newRow("a link") << "link"
                                << "real";
        QTest::newRow("a link on the way") << "link/inner"
                                           << "real/inner";
        // dot-dot is taken after photos is entered, so it climbs back to the test folder before
        // real.
        QTest::newRow("dot and dot-dot") << "photos/./../real"
                                         << "real";
        QTest::newRow("trailing slash") << "photos/"
                                        << "photos";
    }
    void resolvesToTheFolderTheSystemNames()
    {
        QFETCH(QString, written);
        QFETCH(QString, folder);
        const TestDir dir;
        dir.makeFolder("photos");
        dir.makeFolder("real/inner");
        dir.makeLink("link", "real");
        // The expected text comes from the path makeFolder returns, so it is spelled the way the
        // test folder itself is.
        const std::string expected = dir.makeFolder(folder.toStdString());
        // Counted after setup, so only descriptors resolve leaves open can change the count.
        const qsizetype descriptors = openDescriptors();

        FolderPath resolved;
        QCOMPARE(FolderResolver::resolve(dir.pathOf(written.toStdString()), resolved), SysError());
        QCOMPARE(QString::fromStdString(resolved.native()), QString::fromStdString(expected));
        QVERIFY(resolved.identity().has_value());
        // The identity must be that of the expected folder, not only its text.
        QCOMPARE(resolved.identity(), identityAt(expected));

        QCOMPARE(openDescriptors(), descriptors);
        FolderPath process;
        QCOMPARE(CurrentFolder::read(process), SysError());
        // resolve must leave the process in the folder init saved.
        QCOMPARE(process, m_start);
    }

    void resolvesTheRoot()
    {
        FolderPath resolved;
        // The root has no parent to climb to and must come back as itself.
        QCOMPARE(FolderResolver::resolve("/", resolved), SysError());
        QCOMPARE(resolved, FolderPath("/"));
        QCOMPARE(resolved.identity(), identityAt("/"));
    }

    // What cannot be entered is refused with chdir's answer, and the caller's
    // folder keeps what it held.
    void refusesWhatCannotBeEntered_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("a file") << "file.txt" << ENOTDIR;
        QTest::newRow("below a file") << "file.txt/below" << ENOTDIR;
        QTest::newRow("a link to a file") << "file-link" << ENOTDIR;
        QTest::newRow("a link to nowhere") << "dangling" << ENOENT;
        // A link to itself never ends, so chdir gives up with ELOOP.
        QTest::newRow("links in a loop") << "loop" << ELOOP;
        // An empty path is refused with ENOENT, as chdir refuses it.
        QTest::newRow("empty path") << "" << ENOENT;
    }
    void refusesWhatCannotBeEntered()
    {
        QFETCH(QString, written);
        QFETCH(int, error);
        const TestDir dir;
        dir.makeFile("file.txt");
        dir.makeLink("file-link", "file.txt");
        dir.makeLink("dangling", "missing");
        dir.makeLink("loop", "loop");
        // An empty row is passed as it is, not through pathOf.
        const std::string path = written.isEmpty() ? std::string() : dir.pathOf(written.toStdString());
        // folder starts with the test folder's path, so the checks below show that a refusal
        // leaves its text as it was.
        FolderPath folder(dir.path());
        QCOMPARE(FolderResolver::resolve(path, folder), SysError(error));
        QCOMPARE(folder.native(), dir.path());
        QVERIFY(!folder.identity().has_value());
    }

    // A folder may be entered where it may be searched, read or not; one
    // without search permission, or below such a folder, is refused.
    void followsTheSearchPermission_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("error");
        QTest::newRow("search only") << "search-only" << 0;
        QTest::newRow("read but no search") << "no-search" << EACCES;
        QTest::newRow("below a folder without search") << "no-search/sub" << EACCES;
    }
    void followsTheSearchPermission()
    {
        QFETCH(QString, written);
        QFETCH(int, error);
        const TestDir dir;
        dir.makeFolder("search-only");
        dir.makeFolder("no-search/sub");
        // 0111 grants search alone to everyone; 0600 grants read and write but no search.
        QCOMPARE(::chmod(dir.pathOf("search-only").c_str(), 0111), 0);
        QCOMPARE(::chmod(dir.pathOf("no-search").c_str(), 0600), 0);
        SysError result;
        FolderPath folder;
        {
            // The probe and resolve run while permissions lives; the bits go back to 0755 only
            // after the block closes.
            PermissionBitsApply permissions;
            // Opening no-search/sub needs search permission on no-search; if it opens, the bits do
            // not bind this process and the rows would prove nothing.
            const int probe = ::open(dir.pathOf("no-search/sub").c_str(), O_PATH | O_CLOEXEC);
            if (probe >= 0) {
                ::close(probe);
                ::chmod(dir.pathOf("no-search").c_str(), 0755);
                QSKIP("this process may search any folder, whatever its permission bits");
            }
            // The result is kept and compared only after the bits are restored, so a failed
            // comparison does not leave folders that cannot be searched.
            result = FolderResolver::resolve(dir.pathOf(written.toStdString()), folder);
        }
        ::chmod(dir.pathOf("search-only").c_str(), 0755);
        ::chmod(dir.pathOf("no-search").c_str(), 0755);
        QCOMPARE(result, SysError(error));
        // A resolved folder comes back as the written path itself; a refusal leaves the
        // default-made folder empty.
        QCOMPARE(folder.native(), error == 0 ? dir.pathOf(written.toStdString()) : std::string());
    }

private:
    // Filled by init before each test function.
    FolderPath m_start;
};

QTEST_GUILESS_MAIN(TestFolderResolver)
#include "tst_folderresolver.moc"
