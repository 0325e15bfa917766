/*
 * Tests RunNumberedCopy by making throwaway source and destination folders, running one copy, and
 * comparing the whole destination tree with what each case expects. Each copy's name is built from
 * the collection prefix, a number taken from the start text plus the file's position in the list,
 * and the fixed extension. The cases fix how that number is parsed and written, show that existing
 * names are never overwritten, that list order decides the numbering, and that copies stay inside
 * the destination. contentsOf turns a folder into a sorted map, and CopyFixture supplies sources
 * whose contents show their index.
 */
#include "copy/EConvertError.h"
#include "copy/RunNumberedCopy.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <filesystem>
#include <map>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FolderPath;

namespace {

// GCC tells a ThreadSanitizer build by a macro, clang by a feature test.
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool underThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool underThreadSanitizer = false;
#endif

// Prefix passed to every run unless a case gives its own; the expected names below spell it out in
// full.
const std::string collection = "Zandrels_collections";
// The extension is given with this exact case, so copies end in ".Jpg" whatever the source files'
// own extensions are.
const std::string extension = ".Jpg";

// Everything below a folder: each file's relative path to its contents, and
// each subfolder's relative path with a trailing slash.
std::map<std::string, std::string> contentsOf(const std::string& folder)
{
    // A std::map keeps its keys sorted, so two trees compare equal whatever order the iterator
    // visits entries in.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        // A folder gets an empty value and a trailing slash, so an empty subfolder still shows up
        // in comparisons and stays distinct from a file of the same name.
        if (entry.is_directory())
            files[relative + "/"] = {};
        else
            files[relative] = TestDir::readFile(entry.path().string());
    }
    return files;
}

// Source and destination folders with numbered source files "file0".."fileN-1",
// each holding its own index, so every copy shows which file it came from.
struct CopyFixture {
    // Declared before source and destination because members are initialized in declaration order
    // and both folders are made inside dir.
    TestDir dir;
    FolderPath source{dir.makeFolder("source")};
    FolderPath destination{dir.makeFolder("destination")};
    // Names handed to the run, in copy order; tests reorder this list or insert into it to change
    // which file gets which number.
    std::vector<std::string> names;

    explicit CopyFixture(int count)
    {
        for (int i = 0; i < count; ++i) {
            names.push_back("file" + std::to_string(i));
            // "contents i" ties each copy back to its source index, which numbering uses to build
            // the expected contents.
            dir.makeFile("source/" + names.back(), "contents " + std::to_string(i));
        }
    }

    // Uses names as they stand at call time, so edits made after construction take effect.
    void run(const std::string& startText, const std::string& collectionName = collection) const
    {
        RunNumberedCopy(startText, source, names, destination, collectionName, extension);
    }
};

} // namespace

class TestRunNumberedCopy : public QObject {
    Q_OBJECT

private slots:
    void numbering_data()
    {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QStringList>("copies");
        // Start "00000" with three files: number 0 is written bare as "0.Jpg", with no prefix or
        // padding, while 1 and 2 get the prefix and five-digit zero padding.
        QTest::newRow("default start") << "00000"
                                       << QStringList{"0.Jpg", "Zandrels_collections00001.Jpg",
                                                      "Zandrels_collections00002.Jpg"};
        QTest::newRow("leading blank") << " 7" << QStringList{"Zandrels_collections00007.Jpg"};
        // From -3, every number up to 0 comes out bare and signed; only the fifth file, number 1,
        // gets the prefix.
        QTest::newRow("negative start") << "-3"
                                        << QStringList{"-3.Jpg", "-2.Jpg", "-1.Jpg", "0.Jpg",
                                                       "Zandrels_collections00001.Jpg"};
        // A leading "$" marks hexadecimal: 0x1F is 31, padded to 00031.
        QTest::newRow("hex start") << "$1F" << QStringList{"Zandrels_collections00031.Jpg"};
        // The padding is only a minimum width, so 100000 keeps all six digits.
        QTest::newRow("past five digits")
            << "99999" << QStringList{"Zandrels_collections99999.Jpg", "Zandrels_collections100000.Jpg"};
        // Starting at the largest 32-bit int, the next numbers come out as -2147483648 and
        // -2147483647, and unlike the bare negatives of the "negative start" row they keep the
        // prefix.
        QTest::newRow("wrap keeps the prefix")
            << "2147483647"
            << QStringList{"Zandrels_collections2147483647.Jpg", "Zandrels_collections-2147483648.Jpg",
                           "Zandrels_collections-2147483647.Jpg"};
    }
    void numbering()
    {
        QFETCH(QString, startText);
        QFETCH(QStringList, copies);
        // One source file per expected copy, so the i-th name in copies must hold "contents i".
        const CopyFixture fixture(int(copies.size()));

        fixture.run(startText.toStdString());

        std::map<std::string, std::string> expected;
        for (int i = 0; i < copies.size(); ++i)
            expected[copies[i].toStdString()] = "contents " + std::to_string(i);
        QCOMPARE(contentsOf(fixture.destination.native()), expected);
        // The source folder still holds every file, so the run copies rather than moves.
        QCOMPARE(contentsOf(fixture.source.native()).size(), std::size_t(copies.size()));
    }

    void copiesInListOrder()
    {
        CopyFixture fixture(3);
        // The list now reads file2, file1, file0, so number 1 holds file2's contents and number 3
        // holds file0's.
        std::swap(fixture.names[0], fixture.names[2]);
        fixture.run("1");
        const auto files = contentsOf(fixture.destination.native());
        QCOMPARE(files.at("Zandrels_collections00001.Jpg"), "contents 2");
        QCOMPARE(files.at("Zandrels_collections00003.Jpg"), "contents 0");
    }

    void badStartCopiesNothing_data()
    {
        QTest::addColumn<QString>("startText");
        QTest::newRow("letters") << "abc";
        // A trailing blank is refused, although "leading blank" above accepts one.
        QTest::newRow("trailing blank") << "7 ";
        QTest::newRow("empty") << "";
    }
    void badStartCopiesNothing()
    {
        QFETCH(QString, startText);
        const CopyFixture fixture(2);
        QVERIFY_THROWS_EXCEPTION(EConvertError, fixture.run(startText.toStdString()));
        // The exception comes before any copy is made, so the destination stays empty.
        QVERIFY(contentsOf(fixture.destination.native()).empty());
    }

    void emptyListCopiesNothing()
    {
        const CopyFixture fixture(0);
        // An empty list is not an error: the run throws nothing and writes nothing.
        fixture.run("1");
        QVERIFY(contentsOf(fixture.destination.native()).empty());
    }

    void existingTargetIsKeptAndLeavesAGap()
    {
        const CopyFixture fixture(3);
        // An old timestamp lets the test detect any rewrite of the existing file through its
        // modification time.
        const timespec old{1000000000, 0};
        const std::string taken
            = fixture.dir.makeFile("destination/Zandrels_collections00002.Jpg", "already here", old, old);

        // Three files from 1: file0 gets 00001; file1's number 2 is taken, so file1 is not copied
        // and is not moved to a later number; file2 still gets 00003.
        fixture.run("1");

        const auto files = contentsOf(fixture.destination.native());
        QCOMPARE(files.size(), std::size_t(3));
        QCOMPARE(files.at("Zandrels_collections00001.Jpg"), "contents 0");
        QCOMPARE(files.at("Zandrels_collections00002.Jpg"), "already here");
        QCOMPARE(files.at("Zandrels_collections00003.Jpg"), "contents 2");
        QCOMPARE(TestDir::statOf(taken).st_mtim.tv_sec, old.tv_sec);
    }

    void secondRunOverwritesNothing()
    {
        const CopyFixture fixture(2);
        fixture.run("1");
        const auto first = contentsOf(fixture.destination.native());
        // Changing a source between runs checks that the second run leaves earlier copies as they
        // were instead of refreshing them.
        fixture.dir.makeFile("source/file0", "changed since");
        fixture.run("1");
        QCOMPARE(contentsOf(fixture.destination.native()), first);
    }

    void vanishedSourceLeavesAGap()
    {
        CopyFixture fixture(3);
        // The list becomes file0, gone, file1, file2: the missing "gone" still uses up number 2,
        // so file1 lands on 00003 and file2 on 00004.
        fixture.names.insert(fixture.names.begin() + 1, "gone");
        fixture.run("1");
        const auto files = contentsOf(fixture.destination.native());
        QCOMPARE(files.size(), std::size_t(3));
        QVERIFY(!files.contains("Zandrels_collections00002.Jpg"));
        QCOMPARE(files.at("Zandrels_collections00004.Jpg"), "contents 2");
    }

    void sameFolderCopiesBesideTheSources()
    {
        TestDir dir;
        const FolderPath folder(dir.path());
        // The first source already has the name that number 1 would produce, so a copy within one
        // folder must not overwrite it with itself.
        dir.makeFile("Zandrels_collections00001.Jpg", "first");
        dir.makeFile("b.jpg", "second");
        const std::vector<std::string> names{"Zandrels_collections00001.Jpg", "b.jpg"};

        RunNumberedCopy("1", folder, names, folder, collection, extension);

        const auto files = contentsOf(dir.path());
        // Three entries: the two sources plus one new copy, 00002 from b.jpg.
        QCOMPARE(files.size(), std::size_t(3));
        QCOMPARE(files.at("Zandrels_collections00001.Jpg"), "first");
        QCOMPARE(files.at("Zandrels_collections00002.Jpg"), "second");
    }

    void namesAreTakenAsTheyAre_data()
    {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<QString>("collectionName");
        QTest::addColumn<QString>("copy");
        // A backslash is an ordinary character on this platform, not a separator; it reaches the
        // copy's name only through the collection.
        QTest::newRow("backslash in source name") << "a\\b.jpg"
                                                  << "Zandrels_collections"
                                                  << "Zandrels_collections00001.Jpg";
        QTest::newRow("backslash in collection") << "a.jpg"
                                                 << "x\\y"
                                                 << "x\\y00001.Jpg";
        // Non-ASCII names in the source and the prefix must come through unchanged.
        QTest::newRow("cyrillic") << "Снимок.jpg"
                                  << "Фото"
                                  << "Фото00001.Jpg";
    }
    void namesAreTakenAsTheyAre()
    {
        QFETCH(QString, sourceName);
        QFETCH(QString, collectionName);
        QFETCH(QString, copy);
        TestDir dir;
        const FolderPath source(dir.makeFolder("source"));
        const FolderPath destination(dir.makeFolder("destination"));
        dir.makeFile("source/" + sourceName.toStdString(), "data");

        RunNumberedCopy("1", source, {sourceName.toStdString()}, destination, collectionName.toStdString(), extension);

        const auto files = contentsOf(destination.native());
        QCOMPARE(files.size(), std::size_t(1));
        QCOMPARE(files.at(copy.toStdString()), "data");
    }

    void collectionCannotLeaveTheDestination_data()
    {
        QTest::addColumn<QString>("collectionName");
        // Each prefix holds a slash that would place the copy in a folder other than the
        // destination itself.
        QTest::newRow("folder inside") << "sub/";
        QTest::newRow("parent folder") << "../";
        QTest::newRow("absolute") << "/tmp/";
    }
    void collectionCannotLeaveTheDestination()
    {
        QFETCH(QString, collectionName);
        const CopyFixture fixture(1);
        // An existing subfolder gives "sub/" somewhere to land if the slash were followed.
        fixture.dir.makeFolder("destination/sub");
        const auto before = contentsOf(fixture.dir.path());

        fixture.run("1", collectionName.toStdString());

        // Compares the whole test tree, source included, so no stray file or folder may appear
        // anywhere under it.
        QCOMPARE(contentsOf(fixture.dir.path()), before);
        QVERIFY(!std::filesystem::exists("/tmp/00001.Jpg"));
    }

    // Both folders at the root, as right after start-up: the copies must land in
    // the root itself. The root is a fresh tmpfs seen through chroot in a child
    // process with mounts of its own; /proc is bound in for the copy's linkat.
    void rootFolders()
    {
        if (underThreadSanitizer)
            QSKIP("ThreadSanitizer cannot follow the run's thread in a forked child");
        const TestDir dir;
        // The tmpfs mount and chroot happen in a forked child so the test process keeps its own
        // root; QVERIFY_CHILD reports the child's pass, fail or skip.
        QVERIFY_CHILD(ChildProcess::run([&] {
            const std::string root = dir.path();
            const std::string proc = root + "/proc";
            // A mount the system refuses ends the child as skipped rather than failed.
            if (const auto refused = ChildProcess::mountTmpfs(root, 0, "size=1m"); !refused.empty())
                return ChildProcess::skip(refused);
            if (::mkdir(proc.c_str(), 0755) != 0
                || ::mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
                || ::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
                return ChildProcess::skip("cannot make a private root with /proc");
            // After the chroot, absolute paths refer to the fresh tmpfs root.
            TestDir::writeFile("/a.jpg", "one");
            TestDir::writeFile("/b.jpg", "two");
            // "/" is both source and destination, so names joined to that folder must still land
            // in the root.
            RunNumberedCopy("1", FolderPath("/"), {"a.jpg", "b.jpg"}, FolderPath("/"), collection, extension);
            if (TestDir::readFile("/Zandrels_collections00001.Jpg") != "one"
                || TestDir::readFile("/Zandrels_collections00002.Jpg") != "two")
                return ChildProcess::fail("the copies in the root hold the wrong files");
            return ChildProcess::pass();
        }));
    }
};

// Builds a main that runs every private slot without a GUI application; the moc include supplies
// the Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRunNumberedCopy)
#include "tst_runnumberedcopy.moc"
