/*
 * Checks FolderNames, which reads the names in a folder and answers whether it holds a given name,
 * comparing letters as the caseBlind flag passed to read says. Each test fills a FolderNames
 * through FolderNames::read before asking holds, and a folder that was never made makes read
 * report ENOENT. The ext4 test runs its body through ChildProcess::run, builds and loop-mounts an
 * image with case folding, and checks that a folder flagged for folding ignores case though read
 * is told it does not.
 */
#include "platform/FolderNames.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <string>

#include <sys/mount.h>
#include <sys/stat.h>

using platform::FolderNames;

// The names a folder holds, as its file system tells them apart.
class TestFolderNames : public QObject {
    Q_OBJECT

private slots:
    // A folder of a file system that minds letter case holds a name only in
    // its own letters, hidden names too; one said to ignore case holds it in
    // any letters, Cyrillic ones included.
    void holdsNamesAsTheFolderComparesThem_data()
    {
        QTest::addColumn<bool>("caseBlind");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("held");
        // With caseBlind false only the exact stored spelling, capitals included, is held.
        QTest::newRow("own letters") << false << "Zandrels_collections00001.Jpg" << true;
        QTest::newRow("other letters") << false << "zandrels_collections00001.jpg" << false;
        QTest::newRow("hidden name") << false << ".tarvek-abc" << true;
        QTest::newRow("other letters, case blind") << true << "ZANDRELS_COLLECTIONS00001.JPG" << true;
        // The stored name begins with a capital Cyrillic letter, so this row passes only if case
        // blindness reaches beyond ASCII.
        QTest::newRow("Cyrillic, case blind") << true << "отпуск00002.jpg" << true;
        // Case blindness must not turn into loose matching: 00003 differs from the stored 00001 by
        // one digit.
        QTest::newRow("another number, case blind") << true << "zandrels_collections00003.jpg" << false;
    }
    void holdsNamesAsTheFolderComparesThem()
    {
        QFETCH(bool, caseBlind);
        QFETCH(QString, asked);
        QFETCH(bool, held);
        const TestDir dir;
        dir.makeFile("folder/Zandrels_collections00001.Jpg");
        dir.makeFile("folder/Отпуск00002.Jpg");
        // A name beginning with a dot must be listed as well, so read keeps hidden entries.
        dir.makeFile("folder/.tarvek-abc");
        FolderNames names;
        // holds is only asked once read reports ok().
        QVERIFY(FolderNames::read(dir.pathOf("folder"), caseBlind, names).ok());
        QCOMPARE(names.holds(asked.toStdString()), held);
    }

    void missingFolderFails()
    {
        const TestDir dir;
        FolderNames names;
        // The failure is the system's error number, read through code().
        QCOMPARE(FolderNames::read(dir.pathOf("missing"), false, names).code(), ENOENT);
    }

    // An ext4 folder with case folding on ignores letter case though the
    // file system elsewhere does not; the kernel needs its Unicode tables.
    void ext4FolderWithCaseFolding()
    {
        const TestDir dir;
        const std::string mount = dir.makeFolder("volume");
        // The body reports through pass, skip or fail, and a non-empty string from
        // enterPrivateMounts is the reason to skip.
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            const std::string image = dir.pathOf("image");
            // A tool that cannot make or format the image makes the test skip rather than fail.
            if (!ScratchVolume::run({"truncate", "-s", "64M", image})
                || !ScratchVolume::run({"mkfs.ext4", "-q", "-F", "-O", "casefold", image}))
                return ChildProcess::skip("mkfs.ext4 cannot make a file system with case folding");
            if (!ScratchVolume::run({"mount", "-o", "loop", image, mount}))
                return ChildProcess::skip("this kernel cannot mount ext4 with case folding");
            const std::string folded = mount + "/folded";
            const std::string plain = mount + "/plain";
            ::mkdir(folded.c_str(), 0755);
            ::mkdir(plain.c_str(), 0755);
            // Folding is set on one folder only, and plain is the control; the result is checked
            // only after the volume is unmounted, so no return leaves it mounted.
            const bool flagged = ScratchVolume::run({"chattr", "+F", folded});
            // Files are written after chattr, as ext4 sets case folding only on an empty folder.
            TestDir::writeFile(folded + "/Photo1.Jpg", "a");
            TestDir::writeFile(plain + "/Photo1.Jpg", "a");
            FolderNames foldedNames;
            FolderNames plainNames;
            // Both folders are read with caseBlind false, so the folded folder must come out
            // case-blind from what read learns of the folder itself.
            const bool read = FolderNames::read(folded, false, foldedNames).ok()
                && FolderNames::read(plain, false, plainNames).ok();
            ::umount2(mount.c_str(), MNT_DETACH);
            if (!flagged)
                return ChildProcess::skip("chattr cannot turn case folding on");
            if (!read)
                return ChildProcess::fail("cannot read the folders");
            if (!foldedNames.holds("PHOTO1.JPG"))
                return ChildProcess::fail("the folder with case folding minds letter case");
            if (plainNames.holds("PHOTO1.JPG"))
                return ChildProcess::fail("the folder without case folding ignores letter case");
            return ChildProcess::pass();
        }));
    }
};

QTEST_GUILESS_MAIN(TestFolderNames)
#include "tst_foldernames.moc"
