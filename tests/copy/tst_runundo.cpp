/*
 * Tests the undo of a numbered copy run at three levels. UndoRule::Judge decides, from the stamp a
 * run recorded and the stamp found now, whether one copy is removed or kept and why.
 * RunUndo::Outcome turns the resulting counts into a Russian summary and body. Real runs through
 * NumberedCopyRun check that Undo removes only the copies left untouched, and only once.
 * UndoFixture builds five sources and a person's own file at number 6, runs them into numbers 7 to
 * 11, and returns the RunUndo taken from the run. main decides once whether the remount test can
 * have mounts of its own.
 */
#include "copy/NumberedCopyRun.h"
#include "copy/RunUndo.h"
#include "copy/UndoRule.h"
#include "platform/Drive.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileStamp;
using platform::FolderPath;
using platform::SysError;
using Content = UndoRule::Content;
using Verdict = UndoRule::Verdict;

// QTest data columns and QFETCH need a registered metatype for each type they carry.
Q_DECLARE_METATYPE(platform::FileStamp)
Q_DECLARE_METATYPE(platform::SysError)
Q_DECLARE_METATYPE(UndoRule::Content)
Q_DECLARE_METATYPE(UndoRule::Verdict)

namespace {

// Set in main: why the test cannot have mounts of its own, or empty.
std::string mountsRefused;

// The stamp a run recorded for a copy. Most judge_data rows are this stamp with exactly one field
// changed, so the verdict of such a row rests on that field alone.
const FileStamp made{.device = 2049,
                     .inode = 131,
                     .mountId = 0x10000000a,
                     .regular = true,
                     .size = 4096,
                     .modifiedSeconds = 1767225600,
                     .modifiedNanoseconds = 250000000};

// Returns a copy of made with change applied to it; the capture-less lambdas in the rows convert
// to this function pointer.
FileStamp with(void (*change)(FileStamp&))
{
    FileStamp stamp = made;
    change(stamp);
    return stamp;
}

// Five sources, "img0.jpg".."img4.jpg", run once into the destination as
// "Zandrels_collections00007.Jpg".."…00011.Jpg", the person's own file beside them.
struct UndoFixture {
    // Owns the temporary tree holding the sources, and the destination folder too unless one is
    // passed in.
    TestDir dir;
    std::string destination;
    std::vector<std::string> names;

    // dir is declared before destination, so it is already constructed when the initializer calls
    // dir.makeFolder.
    explicit UndoFixture(std::string folder = {})
        : destination(folder.empty() ? dir.makeFolder("destination") : std::move(folder))
    {
        dir.makeFolder("source");
        // Each source holds different bytes ("photo 0".."photo 4"), so every copy's content is
        // distinct.
        for (int i = 0; i < 5; ++i) {
            names.push_back("img" + std::to_string(i) + ".jpg");
            dir.makeFile("source/" + names.back(), "photo " + std::to_string(i));
        }
        // Number 6 sits just below the run's start number "7", so every undo must leave a
        // neighbouring file that the run never wrote.
        TestDir::writeFile(destination + "/Zandrels_collections00006.Jpg", "the person's own");
    }

    // removable turns on flushing at the end of the run. proven also gives the run a removable
    // drive as its destination, under which the run proves its copies. Start followed by Wait
    // blocks until all five copies are done, and only then is the undo taken.
    RunUndo run(bool removable = false, bool proven = false)
    {
        NumberedCopyRun copies("7", FolderPath(dir.pathOf("source")), names, FolderPath(destination),
                               "Zandrels_collections", ".Jpg");
        copies.SetFlushAtEnd(removable);
        if (proven) {
            platform::Drive stick;
            stick.letter = 'E';
            stick.type = platform::DriveType::Removable;
            copies.SetDestinationDrive(stick);
        }
        copies.SetRecordFolder({});
        copies.Start();
        copies.Wait();
        return copies.TakeUndo();
    }

    // Pads the number to five digits, for example copy(8) gives destination +
    // "/Zandrels_collections00008.Jpg"; the 64-byte buffer holds any such name.
    std::string copy(int number) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "/Zandrels_collections%05d.Jpg", number);
        return destination + name;
    }

    // Compared before and after an undo, to check that the source folder is never touched.
    std::set<std::string> sources() const { return TestDir::namesIn(dir.pathOf("source")); }
};

} // namespace

class TestRunUndo : public QObject {
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void told_data();
    void told();
    void removesOnlyTheUntouchedCopiesOnce();
    void stoppedUndoKeepsTheRest();
    void provenCopyRewrittenInPlaceIsKept();
    void remountedDiskRemovesNothing();
};

// The rule, one case a row: how the name looks now against how the run left it.
void TestRunUndo::judge_data()
{
    QTest::addColumn<FileStamp>("now");
    QTest::addColumn<SysError>("lookError");
    QTest::addColumn<Content>("content");
    QTest::addColumn<Verdict>("verdict");

    // With the stamp unchanged, content NotProven or Same removes the copy, Differs keeps it as
    // changed, and Unreadable keeps it as unknown. Proof of content can therefore only hold a copy
    // back.
    QTest::newRow("untouched") << made << SysError() << Content::NotProven << Verdict::Remove;
    QTest::newRow("untouched, its bytes proven the same") << made << SysError() << Content::Same << Verdict::Remove;
    QTest::newRow("same stamp, other bytes") << made << SysError() << Content::Differs << Verdict::KeptChanged;
    QTest::newRow("same stamp, bytes unreadable") << made << SysError() << Content::Unreadable << Verdict::KeptUnknown;
    // A change of size, seconds or nanoseconds keeps the copy as changed, in either direction; a
    // time set back counts as well.
    QTest::newRow("grown") << with([](FileStamp& s) { s.size += 1; }) << SysError() << Content::NotProven
                           << Verdict::KeptChanged;
    QTest::newRow("cut to nothing") << with([](FileStamp& s) { s.size = 0; }) << SysError() << Content::NotProven
                                    << Verdict::KeptChanged;
    QTest::newRow("rewritten, same size, later second") << with([](FileStamp& s) { s.modifiedSeconds += 1; })
                                                        << SysError() << Content::NotProven << Verdict::KeptChanged;
    QTest::newRow("rewritten within the second") << with([](FileStamp& s) { s.modifiedNanoseconds += 1; }) << SysError()
                                                 << Content::NotProven << Verdict::KeptChanged;
    QTest::newRow("time set back to an earlier one") << with([](FileStamp& s) { s.modifiedSeconds -= 3600; })
                                                     << SysError() << Content::NotProven << Verdict::KeptChanged;
    // A different inode, device, mount or file kind keeps the copy as replaced. Row "replaced,
    // though its bytes read the same" shows this wins over content Same.
    QTest::newRow("another file under the name")
        << with([](FileStamp& s) { s.inode += 1; }) << SysError() << Content::NotProven << Verdict::KeptReplaced;
    QTest::newRow("another disk with the same inode")
        << with([](FileStamp& s) { s.device += 1; }) << SysError() << Content::NotProven << Verdict::KeptReplaced;
    QTest::newRow("the same file through another mount")
        << with([](FileStamp& s) { s.mountId += 1; }) << SysError() << Content::NotProven << Verdict::KeptReplaced;
    QTest::newRow("a link or folder now")
        << with([](FileStamp& s) { s.regular = false; }) << SysError() << Content::NotProven << Verdict::KeptReplaced;
    QTest::newRow("replaced, though its bytes read the same")
        << with([](FileStamp& s) { s.inode += 1; }) << SysError() << Content::Same << Verdict::KeptReplaced;
    // When the look fails, now is a default stamp. ENOENT keeps the copy as missing, and any other
    // error shown keeps it as unknown.
    QTest::newRow("moved or renamed") << FileStamp() << SysError(ENOENT) << Content::NotProven << Verdict::KeptMissing;
    QTest::newRow("disk error") << FileStamp() << SysError(EIO) << Content::NotProven << Verdict::KeptUnknown;
    QTest::newRow("no permission to look")
        << FileStamp() << SysError(EACCES) << Content::NotProven << Verdict::KeptUnknown;
}

void TestRunUndo::judge()
{
    QFETCH(FileStamp, now);
    QFETCH(SysError, lookError);
    QFETCH(Content, content);
    QFETCH(Verdict, verdict);
    // The argument order is: recorded stamp, error from looking, stamp now, content.
    QCOMPARE(UndoRule::Judge(made, lookError, now, content), verdict);
}

void TestRunUndo::told_data()
{
    QTest::addColumn<RunUndo::Outcome>("outcome");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    // One Outcome is reused, so each row overwrites only the fields it sets. The counts 4, 5 and
    // 21 take the three Russian word forms of "copy", and 1 against 2 changed picks singular or
    // plural.
    RunUndo::Outcome outcome;
    outcome.removed = 4;
    outcome.changed = 1;
    QTest::newRow("one changed") << outcome << "Копирование отменено"
                                 << "Удалено 4 копии. 1 оставлена: изменена после копирования.";
    outcome.removed = 5;
    outcome.changed = 2;
    QTest::newRow("two changed") << outcome << "Копирование отменено"
                                 << "Удалено 5 копий. 2 оставлены: изменены после копирования.";
    outcome.removed = 21;
    outcome.changed = 0;
    QTest::newRow("all removed") << outcome << "Копирование отменено"
                                 << "Удалено 21 копия.";
    outcome.removed = 0;
    outcome.changed = 1;
    outcome.replaced = 2;
    outcome.missing = 1;
    // The kept total of 4 is the sum 1 + 2 + 1, and each reason is listed with its own count.
    QTest::newRow("kept for several reasons")
        << outcome << "Копирование отменено"
        << "Удалено 0 копий. 4 оставлены: изменены после копирования — 1, заменены другими файлами — 2, "
           "переименованы, перемещены или удалены — 1.";
    // Only folderError is set in these rows. ENODEV (another mount) and ENOENT (no folder) each
    // get their own body, under the same "not undone" summary.
    RunUndo::Outcome remounted;
    remounted.folderError = SysError(ENODEV);
    QTest::newRow("disk remounted or swapped")
        << remounted << "Копирование не отменено"
        << "Ничего не удалено: диск назначения не тот, на который шло копирование, или его отключали с тех пор.";
    RunUndo::Outcome gone;
    gone.folderError = SysError(ENOENT);
    QTest::newRow("folder gone") << gone << "Копирование не отменено"
                                 << "Ничего не удалено: папки назначения нет — диск отключён или папка удалена.";
}

void TestRunUndo::told()
{
    QFETCH(RunUndo::Outcome, outcome);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    // Summary and Body return std::string, read here as UTF-8 by fromStdString.
    QCOMPARE(QString::fromStdString(outcome.Summary()), summary);
    QCOMPARE(QString::fromStdString(outcome.Body()), body);
}

// A real run into a folder, then what a person does to its copies: one
// edited, one replaced by another file, one renamed. The undo removes the
// other two only, and the second undo finds nothing left.
void TestRunUndo::removesOnlyTheUntouchedCopiesOnce()
{
    UndoFixture fixture;
    RunUndo undo = fixture.run();
    // One undo entry per source copied.
    QCOMPARE(undo.Count(), std::size_t(5));
    const std::set<std::string> sources = fixture.sources();

    // Copy 8 gets new bytes, so its size and time change and it counts as changed.
    TestDir::writeFile(fixture.copy(8), "edited afterwards");
    // Replaced as editors save: a new file renamed over the copy, with its bytes.
    const std::string replacement = fixture.destination + "/.replacement";
    // The replacement holds "photo 2", the very bytes of copy 9 (from img2.jpg). After the rename,
    // only the inode tells it apart, so it counts as replaced.
    TestDir::writeFile(replacement, "photo 2");
    QCOMPARE(::rename(replacement.c_str(), fixture.copy(9).c_str()), 0);
    const std::string renamed = fixture.destination + "/renamed.Jpg";
    // Copy 10 leaves its name and counts as missing; only copies 7 and 11 stay untouched and are
    // removed.
    QCOMPARE(::rename(fixture.copy(10).c_str(), renamed.c_str()), 0);

    const RunUndo::Outcome outcome = undo.Undo();
    QCOMPARE(outcome.removed, std::size_t(2));
    QCOMPARE(outcome.changed, std::size_t(1));
    QCOMPARE(outcome.replaced, std::size_t(1));
    QCOMPARE(outcome.missing, std::size_t(1));
    QVERIFY(outcome.folderError.ok());
    // Copies 7 and 11 are gone, copy 10 survives only as renamed.Jpg, and the person's own file
    // stays.
    const std::set<std::string> left{"Zandrels_collections00006.Jpg", "Zandrels_collections00008.Jpg",
                                     "Zandrels_collections00009.Jpg", "renamed.Jpg"};
    QCOMPARE(TestDir::namesIn(fixture.destination), left);
    QCOMPARE(TestDir::readFile(fixture.copy(6)), std::string("the person's own"));
    QCOMPARE(TestDir::readFile(fixture.copy(8)), std::string("edited afterwards"));
    QCOMPARE(fixture.sources(), sources);

    // The first Undo empties the undo, so a second one neither removes nor keeps anything.
    QVERIFY(undo.Empty());
    const RunUndo::Outcome again = undo.Undo();
    QCOMPARE(again.removed + again.Kept(), std::size_t(0));
    QCOMPARE(TestDir::namesIn(fixture.destination), left);
}

// On a removable disk, where the run proved its copies, a copy whose bytes
// were rewritten in place with its size and times kept is not the one the
// run made: it stays, and the untouched ones go.
void TestRunUndo::provenCopyRewrittenInPlaceIsKept()
{
    UndoFixture fixture;
    // Run with flushing on and a removable destination, so the copies are proven.
    RunUndo undo = fixture.run(true, true);
    QCOMPARE(undo.Count(), std::size_t(5));
    const std::string edited = fixture.copy(8);
    // The times are saved here so they can be put back after the edit.
    struct stat before { };
    QCOMPARE(::stat(edited.c_str(), &before), 0);
    {
        // Opened without O_TRUNC: pwrite changes "photo 1" to "PHOTO 1" in place, keeping the
        // inode and the size.
        const platform::UniqueFd file(::open(edited.c_str(), O_WRONLY | O_CLOEXEC));
        QCOMPARE(::pwrite(file.get(), "PHOTO", 5, 0), ssize_t(5));
    }
    // Restores the access and modification times, so the stamp equals the recorded one and only
    // the content check can tell the copy changed.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);

    const RunUndo::Outcome outcome = undo.Undo();
    QCOMPARE(outcome.removed, std::size_t(4));
    QCOMPARE(outcome.changed, std::size_t(1));
    QCOMPARE(TestDir::namesIn(fixture.destination),
             (std::set<std::string>{"Zandrels_collections00006.Jpg", "Zandrels_collections00008.Jpg"}));
    // The kept copy still holds the edited bytes.
    QCOMPARE(TestDir::readFile(edited), std::string("PHOTO 1"));
}

// A stop asked for before the undo looks at any copy keeps them all, told as such.
void TestRunUndo::stoppedUndoKeepsTheRest()
{
    UndoFixture fixture;
    RunUndo undo = fixture.run();
    // The stop flag is already set when Undo begins.
    const std::atomic<bool> stop{true};
    const RunUndo::Outcome outcome = undo.Undo(&stop);
    QCOMPARE(outcome.removed, std::size_t(0));
    QCOMPARE(outcome.stopped, std::size_t(5));
    // Six names remain: the five copies and the person's own file.
    QCOMPARE(TestDir::namesIn(fixture.destination).size(), std::size_t(6));
}

// The run's disk unmounted and mounted again at the same place holds the
// very same files, but is no longer the mount the run wrote to: nothing is
// removed, on the plain disk and on the removable one that is written out.
void TestRunUndo::remountedDiskRemovesNothing()
{
    // Skipped when main could not get a mount namespace.
    if (!mountsRefused.empty())
        QSKIP(mountsRefused.c_str());
    TestDir scratch;
    const std::string image = scratch.pathOf("disk.img");
    const std::string folder = scratch.makeFolder("disk");
    ScratchVolume volume;
    // Formats and mounts a 16 MiB (16 << 20 bytes) ext4 image on folder, or returns why not.
    if (const std::string refused = volume.mount(ScratchVolume::Ext4, image, folder, off_t(16) << 20); !refused.empty())
        QSKIP(refused.c_str());
    UndoFixture fixture(folder);
    // Flushing is on; the destination is not marked as a removable drive.
    RunUndo remounted = fixture.run(true);
    QCOMPARE(remounted.Count(), std::size_t(5));
    // The image is unmounted and attached again at the same folder: the same files, on a new
    // mount.
    volume.unmount();
    if (const std::string refused = volume.attach(ScratchVolume::Ext4, image, folder); !refused.empty())
        QSKIP(refused.c_str());
    const RunUndo::Outcome outcome = remounted.Undo();
    // The mount change is reported as ENODEV and the copies stay, as the presence of copy 7 shows.
    QCOMPARE(outcome.folderError, SysError(ENODEV));
    QCOMPARE(outcome.removed, std::size_t(0));
    QCOMPARE(TestDir::namesIn(folder).count("Zandrels_collections00007.Jpg"), std::size_t(1));

    // A run onto the disk as it is mounted now is undone there, and written out.
    const std::string again = folder + "/again";
    // A second run into a subfolder of the current mount checks that undo still works there, flush
    // included.
    QCOMPARE(::mkdir(again.c_str(), 0755), 0);
    UndoFixture second(again);
    RunUndo fresh = second.run(true);
    const RunUndo::Outcome undone = fresh.Undo();
    QVERIFY(undone.flushError.ok());
    QCOMPARE(undone.removed, std::size_t(5));
    QCOMPARE(TestDir::namesIn(again), std::set<std::string>{"Zandrels_collections00006.Jpg"});
}

// The ext4 disk is mounted in a mount namespace of the test's own, entered
// while the process has a single thread.
int main(int argc, char** argv)
{
    // Mounts are tried only when running as root. The reason for refusal, or an empty text, is
    // kept in mountsRefused for remountedDiskRemovesNothing.
    mountsRefused = ::geteuid() == 0 ? ChildProcess::enterPrivateMounts()
                                     : "needs root, to mount file systems in a mount namespace of its own";
    QCoreApplication app(argc, argv);
    TestRunUndo test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runundo.moc"
