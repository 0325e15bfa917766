/*
 * Tests the record of copies in progress and the clean-up that reads it back: an entry lists a
 * destination folder, its volume, the hidden names being written and an optional copy name holding
 * a placeholder. A killed writer is played by a forked child that writes a record and leaves
 * through _exit, so the parent's clean-up finds a record whose process is gone. The settle rule
 * for single entries runs against a mounted ext4 image inside a child process with private mounts.
 * Other tests cover records still in use, clean-ups running at once, odd files in the record
 * folder, parse and format round trips, and the default folder taken from the environment. Every
 * entry shares hiddenName, copyName and the fixed clock now, so the files the tests make line up
 * with what the entries list.
 */
#include "platform/RecoveryRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <QElapsedTimer>
#include <QTest>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using platform::RecoveryRecord;
using Entry = RecoveryRecord::Entry;
using Verdict = RecoveryRecord::Verdict;

namespace {

// What stands under a listed name when the clean-up comes.
enum class Hidden { Nothing, HalfMade, Folder };
// What stands under the copy name: NotListed means the entry names no copy at all, Nothing means
// it is listed but no file exists, and SameSizeOther has the placeholder text's length but holds
// only 'x' bytes.
enum class CopyName { NotListed, Nothing, Placeholder, WholeCopy, Empty, SameSizeOther };
// What the entry says of the volume: the one it is on, one with another id, or nothing that identifies it.
enum class Volume { Same, Other, Untold };

// The one hidden name every entry here lists. The parse rows show that a name not of this shape,
// such as ".profile", is refused, so the tests depend on it.
const std::string hiddenName = ".tarvek-abcdefghijklmnopabcdefghijklmnop-b";
const std::string copyName = "Copy00001.Jpg";
// The fixed clock passed to settle. Entries are created at now minus the row's age, so only the
// age decides whether MaxAge has passed.
constexpr long long now = 2000000000;

// Counts every directory entry, of any kind, in the record folder. A folder that does not exist
// counts as zero, so tests can check "no records" without creating it.
std::size_t recordFiles(const std::string& folder)
{
    if (!std::filesystem::exists(folder))
        return 0;
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// A failed statfs, as on a folder that is not there, gives a default-constructed Volume rather
// than an error.
RecoveryRecord::Volume volumeOf(const std::string& folder)
{
    struct statfs status { };
    if (::statfs(folder.c_str(), &status) != 0)
        return {};
    return RecoveryRecord::volumeOf(status);
}

// A record as a process killed mid-copy leaves it, listing dest's hidden name
// and, where given, its copy name.
std::string leaveRecord(const std::string& records, const std::string& folder, bool placeholder)
{
    // The record must be written by another process that then dies, so the parent's clean-up sees
    // a record whose owner is gone rather than one this process still holds.
    const pid_t child = ::fork();
    if (child == 0) {
        RecoveryRecord record(records);
        const bool listed
            = record.begin(folder, volumeOf(folder), {hiddenName}, placeholder ? copyName : "", false).ok();
        // Ends without the destructor, as a kill would.
        ::_exit(listed ? 0 : 1);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other return ends the loop.
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    // An empty string means success, so callers compare it with std::string() and see the message
    // on failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : "the record could not be written";
}

} // namespace

// Qt needs these metatypes before the enums can be used as QTest data columns.
Q_DECLARE_METATYPE(Hidden)
Q_DECLARE_METATYPE(CopyName)
Q_DECLARE_METATYPE(Volume)
Q_DECLARE_METATYPE(Verdict)

class TestRecoveryRecord : public QObject {
    Q_OBJECT

private slots:
    // The clean-up's rule for one entry, on a real ext4 volume: what it
    // removes (only what the entry's token proves to be the program's) and
    // whether the entry is settled or looked at again.
    void settleRemovesOnlyWhatIsProvablyOurs_data()
    {
        // hiddenStays and copyStays are whether each name still exists after settle; verdict is
        // settle's expected answer.
        QTest::addColumn<Hidden>("hidden");
        QTest::addColumn<CopyName>("copy");
        QTest::addColumn<Volume>("volume");
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<long long>("age");
        QTest::addColumn<bool>("hiddenStays");
        QTest::addColumn<bool>("copyStays");
        QTest::addColumn<Verdict>("verdict");
        // Fresh is one minute old, and old is one minute past MaxAge, so the rows fall clearly on
        // either side of the limit.
        const long long fresh = 60;
        const long long old = RecoveryRecord::MaxAge + 60;
        using H = Hidden;
        using C = CopyName;
        using V = Volume;
        // clang-format off
        QTest::newRow("half-made hidden file")                     << H::HalfMade << C::NotListed   << V::Untold << true  << fresh << false << false << Verdict::Drop;
        // With nothing under the hidden name, the rows drop the entry only when its volume matches
        // the one found (Same) or when it is too old; an untold or other volume keeps it.
        QTest::newRow("hidden file never made, same volume")        << H::Nothing  << C::NotListed   << V::Same   << true  << fresh << false << false << Verdict::Drop;
        QTest::newRow("hidden file never made, volume untold")      << H::Nothing  << C::NotListed   << V::Untold << true  << fresh << false << false << Verdict::Keep;
        QTest::newRow("hidden file never made, another volume")     << H::Nothing  << C::NotListed   << V::Other  << true  << fresh << false << false << Verdict::Keep;
        QTest::newRow("hidden file never made, entry too old")      << H::Nothing  << C::NotListed   << V::Untold << true  << old   << false << false << Verdict::Drop;
        // A folder under the hidden name is not removed, and the entry is kept.
        QTest::newRow("a folder under the hidden name")             << H::Folder   << C::NotListed   << V::Untold << true  << fresh << true  << false << Verdict::Keep;
        QTest::newRow("placeholder and half-made hidden file")      << H::HalfMade << C::Placeholder << V::Untold << true  << fresh << false << false << Verdict::Drop;
        QTest::newRow("placeholder, hidden file not yet made")      << H::Nothing  << C::Placeholder << V::Untold << true  << fresh << false << false << Verdict::Drop;
        // A whole copy under the copy name always stays, whatever the verdict; the verdict then
        // depends only on whether the volume matches.
        QTest::newRow("whole copy, entry not cleared")              << H::Nothing  << C::WholeCopy   << V::Same   << true  << fresh << false << true  << Verdict::Drop;
        QTest::newRow("whole copy, entry not cleared, untold")      << H::Nothing  << C::WholeCopy   << V::Untold << true  << fresh << false << true  << Verdict::Keep;
        // An empty file, or one the size of the placeholder with other bytes, is not the
        // placeholder, so it stays and the entry is kept.
        QTest::newRow("someone's empty file at the copy name")      << H::Nothing  << C::Empty       << V::Untold << true  << fresh << false << true  << Verdict::Keep;
        QTest::newRow("placeholder's size, other bytes")            << H::Nothing  << C::SameSizeOther << V::Untold << true << fresh << false << true << Verdict::Keep;
        QTest::newRow("another disk's files at both names")         << H::Folder   << C::WholeCopy   << V::Other  << true  << fresh << true  << true  << Verdict::Keep;
        // A missing folder keeps the entry while it is fresh, since the disk may come back; only
        // age drops it.
        QTest::newRow("folder not there")                           << H::Nothing  << C::Placeholder << V::Untold << false << fresh << false << false << Verdict::Keep;
        QTest::newRow("folder not there, entry too old")            << H::Nothing  << C::Placeholder << V::Untold << false << old   << false << false << Verdict::Drop;
        // clang-format on
    }
    // Runs in a child with private mounts so that mounting the image leaves the host untouched;
    // the test is skipped when mounting is refused.
    void settleRemovesOnlyWhatIsProvablyOurs()
    {
        QFETCH(Hidden, hidden);
        QFETCH(CopyName, copy);
        QFETCH(Volume, volume);
        QFETCH(bool, folderThere);
        QFETCH(long long, age);
        QFETCH(bool, hiddenStays);
        QFETCH(bool, copyStays);
        QFETCH(Verdict, verdict);
        const TestDir dir;
        const std::string mountPoint = dir.makeFolder("volume");
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            ScratchVolume scratch;
            // The image is 16 << 20 = 16777216 bytes.
            if (const auto refused
                = scratch.mount(ScratchVolume::Ext4, dir.path() + "/volume.img", mountPoint, off_t(16) << 20);
                !refused.empty())
                return ChildProcess::skip(refused);
            const std::string folder = mountPoint + "/photos";
            Entry entry;
            entry.created = now - age;
            entry.folder = folder;
            entry.hidden = {hiddenName};
            if (copy != CopyName::NotListed)
                entry.placeholder = copyName;
            // The placeholder text is derived from the hidden name. It is written for Placeholder
            // rows and sets the length of the SameSizeOther file.
            const std::string placeholder = RecoveryRecord::placeholderText(hiddenName);
            if (folderThere) {
                ::mkdir(folder.c_str(), 0755);
                // The volume is read after mkdir, so Same rows carry the id of the mounted ext4
                // volume.
                entry.volume = volumeOf(folder);
                if (hidden == Hidden::HalfMade)
                    TestDir::writeFile(folder + "/" + hiddenName, std::string(4096, 'h'));
                if (hidden == Hidden::Folder)
                    ::mkdir((folder + "/" + hiddenName).c_str(), 0755);
                const std::string path = folder + "/" + copyName;
                if (copy == CopyName::Placeholder)
                    TestDir::writeFile(path, placeholder);
                if (copy == CopyName::WholeCopy)
                    TestDir::writeFile(path, TestDir::randomBytes(200000, 7));
                if (copy == CopyName::Empty)
                    TestDir::writeFile(path, "");
                if (copy == CopyName::SameSizeOther)
                    TestDir::writeFile(path, std::string(placeholder.size(), 'x'));
            } else {
                // With no folder, the volume comes from the mount point so the ext4 check below
                // still holds.
                entry.volume = volumeOf(mountPoint);
            }
            // Confirms the entry really sits on the ext4 image before the Other and Untold rows
            // alter it.
            if (entry.volume.type != EXT4_SUPER_MAGIC)
                return ChildProcess::fail("the scratch volume is no ext4");
            // Flipping the lowest bit gives an id that differs from the real one while the type
            // stays ext4.
            if (volume == Volume::Other)
                entry.volume.id ^= 1;
            // Untold rows swap the volume for a tmpfs type with id 0, which the rows expect settle
            // to treat as saying nothing about the volume.
            if (volume == Volume::Untold)
                entry.volume = {TMPFS_MAGIC, 0};

            if (RecoveryRecord::settle(entry, now) != verdict)
                return ChildProcess::fail("the entry was settled otherwise");
            if (std::filesystem::exists(folder + "/" + hiddenName) != hiddenStays)
                return ChildProcess::fail(hiddenStays ? "the hidden name's entry was removed"
                                                      : "the hidden file stayed");
            // The copy name is checked only where a file was put there; with NotListed or Nothing
            // there is nothing to test.
            if (copy != CopyName::Nothing && copy != CopyName::NotListed
                && std::filesystem::exists(folder + "/" + copyName) != copyStays)
                return ChildProcess::fail(copyStays ? "the file under the copy name was removed"
                                                    : "the placeholder stayed");
            return ChildProcess::pass();
        }));
    }

    // A killed process's record, settled by the next clean-up: the record
    // goes once its entry is settled and stays while its disk may come back.
    void cleanUpSettlesDeadRecords()
    {
        const TestDir dir;
        const std::string records = dir.path() + "/state";
        const std::string folder = dir.makeFolder("destination");
        // The dead record lists the hidden name and the copy name, which holds the placeholder
        // made just below.
        QCOMPARE(leaveRecord(records, folder, true), std::string());
        dir.makeFile("destination/" + hiddenName, "half");
        dir.makeFile("destination/" + copyName, RecoveryRecord::placeholderText(hiddenName));
        // A file the record does not list must survive every clean-up.
        dir.makeFile("destination/Copy00002.Jpg", "someone's");
        // With the folder moved away, the fresh entry is kept, so the record stays: one file.
        std::filesystem::rename(folder, dir.path() + "/away");
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        QCOMPARE(recordFiles(records), std::size_t(1));

        // With the folder back, the hidden file and placeholder go, the unlisted file stays, and
        // the record is removed.
        std::filesystem::rename(dir.path() + "/away", folder);
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        QCOMPARE(TestDir::listing(folder), std::string("Copy00002.Jpg "));
        QCOMPARE(recordFiles(records), std::size_t(0));
    }

    // Records a clean-up must not work on: a living process's, one another
    // clean-up holds, and, with a destination folder given, one for another
    // folder. Each is left as it is, and so is what it lists.
    void recordsInUseAreLeftAlone()
    {
        const TestDir dir;
        const std::string records = dir.path() + "/state";
        const std::string folder = dir.makeFolder("destination");
        const std::string hidden = dir.makeFile("destination/" + hiddenName, "in progress");
        {
            // While this object lives, its record belongs to a living process, and the clean-up
            // must leave both it and the hidden file alone.
            RecoveryRecord live(records);
            QVERIFY(live.begin(folder, volumeOf(folder), {hiddenName}, {}, false).ok());
            QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
            QVERIFY(std::filesystem::exists(hidden));
            QCOMPARE(recordFiles(records), std::size_t(1));
            // clear removes the record itself, so none is left after the scope.
            QVERIFY(live.clear().ok());
        }
        QCOMPARE(recordFiles(records), std::size_t(0));

        QCOMPARE(leaveRecord(records, folder, false), std::string());
        // The dead record is the only file in the folder.
        const std::string path = std::filesystem::directory_iterator(records)->path().string();
        {
            const platform::UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            // A second descriptor holds an exclusive lock, standing for another clean-up at work;
            // the lock ends when the descriptor closes at the end of the scope.
            QCOMPARE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
            QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
            QVERIFY(std::filesystem::exists(hidden));
        }
        // A folder filter that does not match this record's folder leaves it and its hidden file
        // in place.
        QVERIFY(RecoveryRecord::removeUnfinished(records, dir.path() + "/elsewhere").ok());
        QVERIFY(std::filesystem::exists(hidden));
        // The matching filter settles the record: the hidden file and the record both go.
        QVERIFY(RecoveryRecord::removeUnfinished(records, folder).ok());
        QVERIFY(!std::filesystem::exists(hidden));
        QCOMPARE(recordFiles(records), std::size_t(0));
    }

    // Clean-ups of the same records at once, in one process: each record is
    // settled by one of them, and all its listed files are gone after.
    void cleanUpsAtOnceShareTheRecords()
    {
        const TestDir dir;
        const std::string records = dir.path() + "/state";
        const std::string folder = dir.makeFolder("destination");
        // Twelve dead records, each listing the same hidden name and copy name.
        constexpr int count = 12;
        for (int i = 0; i < count; ++i) {
            QCOMPARE(leaveRecord(records, folder, true), std::string());
            // Each killed run left the same names: the one listed last is the one removed last.
            dir.makeFile("destination/" + hiddenName, "half");
        }
        dir.makeFile("destination/" + copyName, RecoveryRecord::placeholderText(hiddenName));
        // Started before the threads. The later QTRY_COMPARE polls for the outcome rather than
        // checking it at once.
        RecoveryRecord::startRemovingUnfinished(records);
        std::vector<std::thread> cleanUps;
        for (int i = 0; i < 3; ++i)
            cleanUps.emplace_back([&, i] { (void)RecoveryRecord::removeUnfinished(records, i == 0 ? folder : ""); });
        for (std::thread& cleanUp : cleanUps)
            cleanUp.join();
        // Polls until no record is left, then the folder must be empty: every hidden file and the
        // placeholder removed.
        QTRY_COMPARE(recordFiles(records), std::size_t(0));
        QCOMPARE(TestDir::listing(folder), std::string());
    }

    // What is no record of the program's: a torn file is removed and nothing
    // for it; a FIFO, a link and a huge file are passed over without being
    // opened for reading or read whole, so the clean-up neither hangs nor
    // fills memory.
    void strangeFilesInTheRecordFolder()
    {
        const TestDir dir;
        const std::string records = dir.makeFolder("state");
        const std::string folder = dir.makeFolder("destination");
        const std::string hidden = dir.makeFile("destination/" + hiddenName, "half");
        // A torn record of the current version, which is removed.
        dir.makeFile("state/copying-1-torn", "tarvek-recovery 3\n12\n");
        // An older-version record listing the hidden file's path is removed without acting on it;
        // the hidden file stays.
        dir.makeFile("state/copying-1-old",
                     "tarvek-recovery 2\nT\n1\n2\n0\n0\n0\n1\n" + std::to_string(hidden.size()) + "\n" + hidden);
        // Opening a FIFO for reading would block with no writer, which is why it must be passed
        // over.
        QCOMPARE(::mkfifo((records + "/copying-2-fifo").c_str(), 0600), 0);
        dir.makeLink("state/copying-3-link", hidden);
        {
            // ftruncate makes a 2 << 30 = 2147483648-byte sparse file without writing its blocks;
            // reading it whole would fill memory.
            const platform::UniqueFd huge(::open((records + "/copying-4-huge").c_str(), O_WRONLY | O_CREAT, 0600));
            QCOMPARE(::ftruncate(huge.get(), off_t(2) << 30), 0);
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        qInfo("the clean-up took %lld ms", static_cast<long long>(clock.elapsed()));
        // QElapsedTimer counts milliseconds, so Deadline is compared in milliseconds.
        QVERIFY(clock.elapsed() < RecoveryRecord::Deadline);
        QVERIFY(std::filesystem::exists(hidden));
        // Only the three strange files remain; the torn and old records are gone.
        QCOMPARE(TestDir::listing(records), std::string("copying-2-fifo copying-3-link copying-4-huge "));

        // A record folder that does not exist, and an empty path, both succeed with nothing to do.
        QVERIFY(RecoveryRecord::removeUnfinished(dir.path() + "/nowhere").ok());
        QVERIFY(RecoveryRecord::removeUnfinished(std::string()).ok());
    }

    // A record is read back as it was written; any text that would lead the
    // clean-up outside the listed folder, or to a name the program never
    // makes, is no record.
    void recordTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parses");
        Entry entry;
        entry.created = 1700000000;
        // A large id checks that the full 64-bit value survives format and parse.
        entry.volume = {EXT4_SUPER_MAGIC, 0xFEDCBA9876543210u};
        entry.folder = "/media/ann/CARD/DCIM";
        entry.hidden = {hiddenName, hiddenName + "c"};
        entry.placeholder = copyName;
        // Each bad row is the valid entry formatted with a single field changed, so the refusal
        // rests on that field alone.
        const auto text
            = [](const Entry& changed) { return QByteArray::fromStdString(RecoveryRecord::format(changed)); };
        QTest::newRow("as written") << text(entry) << true;
        Entry other = entry;
        other.placeholder = "../../etc/passwd";
        QTest::newRow("copy name with a slash") << text(other) << false;
        other = entry;
        other.placeholder = "..";
        QTest::newRow("copy name ..") << text(other) << false;
        other = entry;
        other.hidden = {".profile"};
        QTest::newRow("hidden name the program never makes") << text(other) << false;
        other = entry;
        other.hidden = {".tarvek-a/../../b"};
        QTest::newRow("hidden name with a slash") << text(other) << false;
        other = entry;
        other.folder = "media/ann";
        QTest::newRow("relative folder") << text(other) << false;
        other = entry;
        other.hidden.clear();
        QTest::newRow("placeholder without a hidden name") << text(other) << false;
        // chopped(3) drops the last three bytes of a valid record.
        QTest::newRow("torn") << text(entry).chopped(3) << false;
        QTest::newRow("trailing bytes") << text(entry) + "x" << false;
        // A version-2 header is refused even though its body is well formed.
        QTest::newRow("older format") << QByteArray("tarvek-recovery 2\nT\n1\n2\n0\n0\n0\n1\n3\n/ab") << false;
    }
    // Any text that parses must format back to exactly the same bytes.
    void recordTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, parses);
        const std::optional<Entry> entry = RecoveryRecord::parse(text.toStdString());
        QCOMPARE(entry.has_value(), parses);
        if (entry)
            QCOMPARE(RecoveryRecord::format(*entry), text.toStdString());
    }

    // An absolute XDG_STATE_HOME is used with the program's folder name appended. A relative one
    // is ignored in favour of HOME/.local/state, and with neither set the result is an empty
    // string.
    void defaultFolderFollowsXdg_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_STATE_HOME") << QByteArray("/x/state") << QByteArray("/home/ann") << "/x/state/tarvek";
        QTest::newRow("HOME only") << QByteArray() << QByteArray("/home/ann") << "/home/ann/.local/state/tarvek";
        QTest::newRow("relative XDG_STATE_HOME")
            << QByteArray("state") << QByteArray("/home/ann") << "/home/ann/.local/state/tarvek";
        QTest::newRow("neither") << QByteArray() << QByteArray() << "";
    }
    void defaultFolderFollowsXdg()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        // qgetenv returns a null array for an unset variable, so set() unsets it again when
        // restoring. The restore happens before QCOMPARE, whose failure returns early, so the
        // environment is never left changed.
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const QByteArray savedHome = qgetenv("HOME");
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("XDG_STATE_HOME", stateHome);
        set("HOME", home);
        const std::string found = RecoveryRecord::defaultFolder();
        set("XDG_STATE_HOME", savedState);
        set("HOME", savedHome);
        QCOMPARE(QString::fromStdString(found), folder);
    }
};

QTEST_GUILESS_MAIN(TestRecoveryRecord)
#include "tst_recoveryrecord.moc"
