#include "platform/FileCopier.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CopierTroubles.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestDir.h"

#include <QElapsedTimer>
#include <QTest>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using platform::CopyDestination;
using platform::FileCopier;
using platform::FolderPath;
using Options = FileCopier::Options;
using Naming = FileCopier::Naming;
using Trouble = FileCopier::Trouble;
using platform::SysError;

Q_DECLARE_METATYPE(platform::FileCopier::Options)

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An odd, old time with nanoseconds, so that a copy that takes the time of the
// copy, or drops the fraction, shows.
const timespec oldModification{1234567890, 123456789};
const timespec oldAccess{1234500000, 987654321};

std::string readAt(int fd, off_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    if (::pread(fd, bytes.data(), size, offset) != static_cast<ssize_t>(size))
        throw std::runtime_error("short read");
    return bytes;
}

void writeAt(int fd, off_t offset, const std::string& bytes)
{
    if (::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short write");
}

// Every way of naming a copy, forced, with a row label.
struct Way {
    const char* label;
    Options options;
};
const Way allWays[] = {
    {"unnamed file", Options{}},
    {"unnamed file through /proc", Options{.emptyPathLink = false}},
    {"rename without replace", Options{.naming = Naming::RenameNoReplace}},
    {"link then unlink", Options{.naming = Naming::LinkThenUnlink}},
    {"exclusive file", Options{.naming = Naming::ExclusiveCreate}},
};

// Takes the target's name while the copy's data is on its way, as another
// program could, so that only the naming step itself can refuse it.
// It also counts the bytes it is told of.
class NameTaker : public platform::CopyObserver {
public:
    explicit NameTaker(std::function<void()> take = {})
        : m_take(std::move(take))
    {
    }
    void Copied(std::uint64_t bytes) override
    {
        copied += bytes;
        if (m_take) {
            m_take();
            m_take = nullptr;
        }
    }
    std::uint64_t copied = 0;

private:
    std::function<void()> m_take;
};

} // namespace

class TestFileCopier : public QObject {
    Q_OBJECT

public:
    // What already stands under a copy name.
    enum class Entry { RegularFile, LinkToFile, DanglingLink, Folder };
    Q_ENUM(Entry)
    // What stands where a source was listed.
    enum class Source { Vanished, Folder, LinkToFolder, Fifo, DanglingLink };
    Q_ENUM(Source)
    // What the destination path leads to.
    enum class Destination { Missing, File, NoPath };
    Q_ENUM(Destination)
    // What a taken copy name holds, against the source's own copy.
    enum class Taken { TheCopy, LinkToTheCopy, OtherTime, OtherSize, LookAlike };
    Q_ENUM(Taken)

private slots:
    // A known umask, so that rows can show the copy's bits are not narrowed by it.
    void initTestCase() { ::umask(022); }

    void carriesContentsModeAndTimes_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("expectedMode");
        const qint64 big = 1024 * 1024 + 17;
        QTest::newRow("empty file") << Options{} << qint64(0) << 0644u << 0644u;
        QTest::newRow("one byte") << Options{} << qint64(1) << 0640u << 0640u;
        QTest::newRow("bigger than the buffer, fastest way") << Options{} << big << 0644u << 0644u;
        QTest::newRow("bigger than the buffer, copy_file_range") << Options{.reflink = false} << big << 0644u << 0644u;
        QTest::newRow("bigger than the buffer, read/write")
            << Options{.reflink = false, .copyRange = false} << big << 0644u << 0644u;
        for (const Way& way : allWays) {
            QTest::addRow("bigger than the buffer, %s", way.label) << way.options << big << 0644u << 0644u;
            QTest::addRow("empty file, %s", way.label) << way.options << qint64(0) << 0600u << 0600u;
            QTest::addRow("read-only source, %s", way.label) << way.options << qint64(100) << 0444u << 0444u;
            // The umask of the process must not narrow the copy's bits.
            QTest::addRow("open to all, %s", way.label) << way.options << qint64(100) << 0777u << 0777u;
        }
        QTest::newRow("executable") << Options{} << qint64(100) << 0755u << 0755u;
        QTest::newRow("setuid and setgid dropped") << Options{} << qint64(100) << 06755u << 0755u;
    }
    void carriesContentsModeAndTimes()
    {
        QFETCH(Options, options);
        QFETCH(qint64, size);
        QFETCH(uint, mode);
        QFETCH(uint, expectedMode);
        const TestDir dir;
        const std::string contents = TestDir::randomBytes(static_cast<std::size_t>(size), 1);
        const std::string source = dir.makeFile("source/photo.jpg", contents, oldAccess, oldModification);
        QCOMPARE(::chmod(source.c_str(), mode), 0);
        const std::string destination = dir.makeFolder("destination");

        NameTaker counter;
        FileCopier copier(CopyDestination(FolderPath(destination)), {.observer = &counter}, options);
        QCOMPARE(copier.copy(source, "Copy00001.Jpg").code(), 0);
        // Every byte is reported once, whichever way it took.
        QCOMPARE(counter.copied, std::uint64_t(size));

        const std::string target = destination + "/Copy00001.Jpg";
        QCOMPARE(TestDir::namesIn(destination), std::set<std::string>{"Copy00001.Jpg"});
        // Stat before reading: reading the copy may move its access time.
        const struct stat copied = TestDir::statOf(target);
        QVERIFY(TestDir::readFile(target) == contents);
        QVERIFY(S_ISREG(copied.st_mode));
        QCOMPARE(uint(copied.st_mode & 07777), expectedMode);
        QVERIFY(sameTime(copied.st_mtim, oldModification));
        QVERIFY(sameTime(copied.st_atim, oldAccess));
        QCOMPARE(uint(TestDir::statOf(source).st_mode & 07777), mode);
        QVERIFY(TestDir::readFile(source) == contents);
    }

    // A folder's default ACL decides a new file's bits in place of the
    // umask: a copy there still gets the source's own, for every way of
    // naming it, and the copier does not take the umask's word for them.
    void carriesModeIntoAFolderWithADefaultAcl_data()
    {
        QTest::addColumn<Options>("options");
        for (const Way& way : allWays)
            QTest::newRow(way.label) << way.options;
    }
    void carriesModeIntoAFolderWithADefaultAcl()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string source = dir.makeFile("source/photo.jpg", "photo");
        QCOMPARE(::chmod(source.c_str(), 0644), 0);
        const std::string destination = dir.makeFolder("destination");
        // Owner and group may read and write, others get nothing.
        struct [[gnu::packed]] AclEntry {
            std::uint16_t tag;
            std::uint16_t perm;
            std::uint32_t id;
        };
        struct [[gnu::packed]] {
            std::uint32_t version = 2;
            AclEntry entries[3] = {{0x01, 6, ~0u}, {0x04, 6, ~0u}, {0x20, 0, ~0u}};
        } acl;
        if (::setxattr(destination.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
            QSKIP("this file system keeps no ACLs");
        const std::string probe = destination + "/probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QCOMPARE(uint(TestDir::statOf(probe).st_mode & 0777), 0640u);
        QCOMPARE(::unlink(probe.c_str()), 0);

        FileCopier copier(FolderPath(destination), options);
        QCOMPARE(copier.copy(source, "Copy00001.jpg").code(), 0);
        QCOMPARE(uint(TestDir::statOf(destination + "/Copy00001.jpg").st_mode & 0777), 0644u);
    }

    void keepsNamesAsGiven_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("backslash") << QByteArray("Zandrels\\00001.Jpg");
        QTest::newRow("cyrillic") << QByteArray("Коллекция00001.Jpg");
        QTest::newRow("spaces and a leading dash") << QByteArray("-my photos 7.Jpg");
        QTest::newRow("starts with dots") << QByteArray("...Jpg");
        QTest::newRow("longest name") << QByteArray(255, 'n');
    }
    void keepsNamesAsGiven()
    {
        QFETCH(QByteArray, name);
        const TestDir dir;
        const std::string source = dir.makeFile("Фото/снимок.jpg", "picture");
        const std::string destination = dir.makeFolder("Копии");
        FileCopier copier{FolderPath(destination)};
        QCOMPARE(copier.copy(source, name.toStdString()).code(), 0);
        QCOMPARE(TestDir::namesIn(destination), std::set<std::string>{name.toStdString()});
        QCOMPARE(TestDir::readFile(destination + "/" + name.toStdString()), std::string("picture"));
    }

    // The name is taken before the copy starts (the look before the copy
    // refuses it) or while its data is on the way (only the naming step can
    // refuse it then). Either way the existing entry and whatever it points
    // to stay as they were, and the copy leaves no file of its own behind.
    void leavesExistingTargetAlone_data()
    {
        QTest::addColumn<Entry>("kind");
        QTest::addColumn<bool>("duringCopy");
        QTest::addColumn<Options>("options");
        const std::pair<Entry, const char*> kinds[] = {{Entry::RegularFile, "regular file"},
                                                       {Entry::LinkToFile, "link to a file"},
                                                       {Entry::DanglingLink, "dangling link"},
                                                       {Entry::Folder, "folder"}};
        for (const auto& [kind, label] : kinds) {
            for (const Way& way : allWays) {
                QTest::addRow("%s before the copy, %s", label, way.label) << kind << false << way.options;
                // An exclusive file holds the name from the start: no one can take it meanwhile.
                if (way.options.naming != Naming::ExclusiveCreate)
                    QTest::addRow("%s during the copy, %s", label, way.label) << kind << true << way.options;
            }
        }
    }
    void leavesExistingTargetAlone()
    {
        QFETCH(Entry, kind);
        QFETCH(bool, duringCopy);
        QFETCH(Options, options);
        const TestDir dir;
        const std::string source = dir.makeFile("source.jpg", TestDir::randomBytes(600 * 1024, 9));
        const std::string destination = dir.makeFolder("destination");
        const std::string victim = dir.makeFile("elsewhere/victim.jpg", "victim", oldAccess, oldModification);
        const std::string missing = dir.pathOf("elsewhere/missing.jpg");
        const std::string target = destination + "/taken.Jpg";
        struct stat before { };
        const auto take = [&] {
            switch (kind) {
            case Entry::RegularFile:
                dir.makeFile("destination/taken.Jpg", "old");
                break;
            case Entry::LinkToFile:
                dir.makeLink("destination/taken.Jpg", victim);
                break;
            case Entry::DanglingLink:
                dir.makeLink("destination/taken.Jpg", missing);
                break;
            case Entry::Folder:
                dir.makeFolder("destination/taken.Jpg");
                break;
            }
            TestDir::setTimes(target, oldAccess, oldModification);
            before = TestDir::statOf(target);
        };
        NameTaker taker(duringCopy ? std::function<void()>(take) : std::function<void()>());
        FileCopier copier(CopyDestination(FolderPath(destination)), {.observer = &taker}, options);
        if (!duringCopy)
            take();

        QCOMPARE(copier.copy(source, "taken.Jpg").code(), EEXIST);
        QVERIFY2(before.st_ino != 0, "the name was never taken");
        // A name taken beforehand fails the copy before any data moves.
        if (!duringCopy)
            QCOMPARE(taker.copied, std::uint64_t(0));

        const struct stat after = TestDir::statOf(target);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mode, before.st_mode);
        QVERIFY(sameTime(after.st_mtim, oldModification));
        QCOMPARE(TestDir::namesIn(destination), std::set<std::string>{"taken.Jpg"});
        if (kind == Entry::RegularFile)
            QCOMPARE(TestDir::readFile(target), std::string("old"));
        QCOMPARE(TestDir::readFile(victim), std::string("victim"));
        QVERIFY(sameTime(TestDir::statOf(victim).st_mtim, oldModification));
        QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(missing)));
    }

    void refusesNameThatIsNotOneComponent_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("dot dot") << QByteArray("..");
        QTest::newRow("slash inside") << QByteArray("sub/Copy00001.Jpg");
        QTest::newRow("climbing out") << QByteArray("../Copy00001.Jpg");
        QTest::newRow("trailing slash") << QByteArray("Copy00001.Jpg/");
        QTest::newRow("NUL inside") << QByteArray("Copy\0/../x.Jpg", 14);
        QTest::newRow("NUL at the end") << QByteArray("Copy00001.Jpg\0", 14);
    }
    void refusesNameThatIsNotOneComponent()
    {
        QFETCH(QByteArray, name);
        const TestDir dir;
        const std::string source = dir.makeFile("source/photo.jpg", "picture");
        const std::string destination = dir.makeFolder("destination");
        dir.makeFolder("destination/sub");
        const auto rootBefore = TestDir::namesIn(dir.path());
        for (const Way& way : allWays) {
            const Options options = way.options;
            FileCopier copier(FolderPath(destination), options);
            QCOMPARE(copier.copy(source, std::string_view(name.constData(), std::size_t(name.size()))).code(), EINVAL);
        }
        QCOMPARE(TestDir::namesIn(destination), std::set<std::string>{"sub"});
        QVERIFY(TestDir::namesIn(destination + "/sub").empty());
        QCOMPARE(TestDir::namesIn(dir.path()), rootBefore);
    }

    void refusesSourceThatIsNoRegularFile_data()
    {
        QTest::addColumn<Source>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("vanished") << Source::Vanished << ENOENT;
        QTest::newRow("folder") << Source::Folder << EISDIR;
        QTest::newRow("link to a folder") << Source::LinkToFolder << EISDIR;
        QTest::newRow("FIFO without a writer") << Source::Fifo << EINVAL;
        QTest::newRow("dangling link") << Source::DanglingLink << ENOENT;
    }
    void refusesSourceThatIsNoRegularFile()
    {
        QFETCH(Source, kind);
        QFETCH(int, error);
        const TestDir dir;
        const std::string destination = dir.makeFolder("destination");
        const std::string source = dir.pathOf("source.jpg");
        switch (kind) {
        case Source::Vanished:
            break;
        case Source::Folder:
            dir.makeFolder("source.jpg");
            break;
        case Source::LinkToFolder:
            dir.makeLink("source.jpg", dir.makeFolder("pictures"));
            break;
        case Source::Fifo:
            QCOMPARE(::mkfifo(source.c_str(), 0644), 0);
            break;
        case Source::DanglingLink:
            dir.makeLink("source.jpg", dir.pathOf("missing.jpg"));
            break;
        }

        // A copy that waits for a FIFO's writer would hang here; the alarm
        // turns that into a failed test.
        ::alarm(60);
        for (const Way& way : allWays) {
            const Options options = way.options;
            FileCopier copier(FolderPath(destination), options);
            QCOMPARE(copier.copy(source, "Copy00001.Jpg").code(), error);
        }
        ::alarm(0);
        QVERIFY(TestDir::namesIn(destination).empty());
    }

    void failsEveryCopyWhenFolderCannotBeOpened_data()
    {
        QTest::addColumn<Destination>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("missing folder") << Destination::Missing << ENOENT;
        QTest::newRow("a file, not a folder") << Destination::File << ENOTDIR;
        QTest::newRow("no path at all") << Destination::NoPath << ENOENT;
    }
    void failsEveryCopyWhenFolderCannotBeOpened()
    {
        QFETCH(Destination, kind);
        QFETCH(int, error);
        const TestDir dir;
        const std::string source = dir.makeFile("source.jpg", "picture");
        std::string destination;
        switch (kind) {
        case Destination::Missing:
            destination = dir.pathOf("missing");
            break;
        case Destination::File:
            destination = dir.makeFile("plain.txt", "text");
            break;
        case Destination::NoPath:
            break;
        }
        const auto before = TestDir::namesIn(dir.path());
        const TestDir logs;
        StderrCapture capture(logs.pathOf("stderr.txt"));
        CopierTroubles told;
        {
            FileCopier copier{FolderPath(destination)};
            QCOMPARE(gather(told, copier.copy(source, "Copy00001.Jpg")).code(), error);
            QCOMPARE(gather(told, copier.copy(source, "Copy00002.Jpg")).code(), error);
            QCOMPARE(gather(told, copier.copy(source, "Copy00003.Jpg")).code(), error);
        }
        QCOMPARE(capture.finish(), std::string());
        QCOMPARE(TestDir::namesIn(dir.path()), before);
        // The run fails as a whole, so one trouble tells of it.
        QCOMPARE(told, (CopierTroubles{{Trouble::Kind::FolderUnusable, SysError(error), destination, {}}}));
    }

    // A taken name that already holds the source's copy (an earlier run's)
    // counts as that copy: the copy still fails with EEXIST, but is marked as
    // already there and brings no trouble. Only the same size, the same time
    // and the same bytes pass: a file that looks alike (one byte apart, the
    // size and time set as the copy's), one of another time or size, and a
    // link to a true copy do not. Small
    // sources meet the taken name when it is named, big ones at the look
    // before the copy. Whatever is under the name stays as it was.
    void takenNameHoldingTheCopyCountsAsCopied_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<Taken>("taken");
        QTest::addColumn<bool>("alreadyThere");
        for (const Way& way : allWays)
            QTest::addRow("the copy, %s", way.label) << way.options << qint64(1000) << Taken::TheCopy << true;
        const std::pair<qint64, const char*> sizes[] = {{0, "empty"}, {1000, "small"}, {300 * 1024, "big"}};
        for (const auto& [size, label] : sizes) {
            QTest::addRow("the copy, %s", label) << Options{} << size << Taken::TheCopy << true;
            QTest::addRow("a link to the copy, %s", label) << Options{} << size << Taken::LinkToTheCopy << false;
            QTest::addRow("three seconds later, %s", label) << Options{} << size << Taken::OtherTime << false;
            QTest::addRow("a byte longer, %s", label) << Options{} << size << Taken::OtherSize << false;
            if (size > 0)
                QTest::addRow("a look-alike, %s", label) << Options{} << size << Taken::LookAlike << false;
        }
        QTest::newRow("a look-alike, big, exclusive file")
            << Options{.naming = Naming::ExclusiveCreate} << qint64(300 * 1024) << Taken::LookAlike << false;
    }
    void takenNameHoldingTheCopyCountsAsCopied()
    {
        QFETCH(Options, options);
        QFETCH(qint64, size);
        QFETCH(Taken, taken);
        QFETCH(bool, alreadyThere);
        const TestDir dir;
        const std::string contents = TestDir::randomBytes(static_cast<std::size_t>(size), 3);
        const std::string source = dir.makeFile("source/photo.jpg", contents, oldAccess, oldModification);
        const std::string destination = dir.makeFolder("destination");
        const std::string target = destination + "/Copy00001.Jpg";
        {
            FileCopier earlier(FolderPath(taken == Taken::LinkToTheCopy ? dir.makeFolder("elsewhere") : destination),
                               options);
            QCOMPARE(earlier.copy(source, "Copy00001.Jpg").code(), 0);
        }
        switch (taken) {
        case Taken::TheCopy:
            break;
        case Taken::LinkToTheCopy:
            dir.makeLink("destination/Copy00001.Jpg", dir.pathOf("elsewhere/Copy00001.Jpg"));
            break;
        case Taken::OtherTime:
            // Beyond the time grain of every file system; each one's own is
            // in tst_filecopier_volumes.
            TestDir::setTimes(target, oldAccess, {oldModification.tv_sec + 3, oldModification.tv_nsec});
            break;
        case Taken::OtherSize:
            TestDir::writeFile(target, contents + "x");
            TestDir::setTimes(target, oldAccess, oldModification);
            break;
        case Taken::LookAlike: {
            std::string other = contents;
            other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 1);
            TestDir::writeFile(target, other);
            TestDir::setTimes(target, oldAccess, oldModification);
            break;
        }
        }
        const struct stat before = TestDir::statOf(target);
        const std::string held = TestDir::readFile(target);

        NameTaker counter;
        FileCopier copier(CopyDestination(FolderPath(destination)), {.observer = &counter}, options);
        const FileCopier::Result result = copier.copy(source, "Copy00001.Jpg");
        QCOMPARE(result.code(), EEXIST);
        QCOMPARE(result.alreadyThere, alreadyThere);
        QCOMPARE(result.troubles.empty(), alreadyThere);
        if (size > 64 * 1024)
            QCOMPARE(counter.copied, std::uint64_t(0));

        const struct stat after = TestDir::statOf(target);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(sameTime(after.st_mtim, before.st_mtim));
        QVERIFY(TestDir::readFile(target) == held);
        QCOMPARE(TestDir::namesIn(destination), std::set<std::string>{"Copy00001.Jpg"});
        // The next copy to a free name is not marked.
        const FileCopier::Result next = copier.copy(source, "Copy00002.Jpg");
        QCOMPARE(next.code(), 0);
        QVERIFY(!next.alreadyThere);
    }

    // Each failed copy keeps one trouble, with its source and target as given
    // (a line break in a name included) and its reason; a copy that lands
    // keeps none. The copier itself writes nothing to standard error.
    void keepsOneTroublePerFailedCopy()
    {
        const TestDir dir;
        const std::string source = dir.makeFile("source/photo.jpg", "picture");
        const std::string destination = dir.makeFolder("destination");
        dir.makeFile("destination/taken.Jpg", "old");
        FileCopier copier{FolderPath(destination)};

        StderrCapture capture(dir.pathOf("stderr.txt"));
        CopierTroubles told;
        const auto failed = gather(told, copier.copy(source, "taken.Jpg"));
        const auto copied = gather(told, copier.copy(source, "free.Jpg"));
        const auto missing = gather(told, copier.copy(dir.pathOf("source/gone.jpg"), "other.Jpg"));
        const auto oddName = gather(told, copier.copy(dir.pathOf("two\nlines\x1b.jpg"), "Copy00001.Jpg"));
        QCOMPARE(capture.finish(), std::string());

        QCOMPARE(failed.code(), EEXIST);
        QCOMPARE(copied.code(), 0);
        QCOMPARE(missing.code(), ENOENT);
        QCOMPARE(oddName.code(), ENOENT);
        using Kind = Trouble::Kind;
        QCOMPARE(
            told,
            (CopierTroubles{
                {Kind::CopyFailed, SysError(EEXIST), destination + "/taken.Jpg", source},
                {Kind::CopyFailed, SysError(ENOENT), destination + "/other.Jpg", dir.pathOf("source/gone.jpg")},
                {Kind::CopyFailed, SysError(ENOENT), destination + "/Copy00001.Jpg", dir.pathOf("two\nlines\x1b.jpg")},
            }));
        QCOMPARE(copied.troubles, CopierTroubles());
    }

    // A name longer than the destination takes fails at once, before any data
    // is copied; the longest name that fits is in keepsNamesAsGiven.
    void refusesOverlongNameBeforeCopying_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("256 letters") << QByteArray(256, 'n');
        QTest::newRow("128 Cyrillic letters, 256 bytes") << QString(128, QChar(0x0416)).toUtf8();
        QTest::newRow("far too long") << QByteArray(300, 'x') + ".Jpg";
    }
    void refusesOverlongNameBeforeCopying()
    {
        QFETCH(QByteArray, name);
        const TestDir dir;
        const std::string source = dir.makeFile("source.jpg", TestDir::randomBytes(512 * 1024, 6));
        const std::string destination = dir.makeFolder("destination");
        for (const Way& way : allWays) {
            NameTaker counter;
            FileCopier copier(CopyDestination(FolderPath(destination)), {.observer = &counter}, way.options);
            QCOMPARE(copier.copy(source, name.toStdString()).code(), ENAMETOOLONG);
            QCOMPARE(counter.copied, std::uint64_t(0));
        }
        QVERIFY(TestDir::namesIn(destination).empty());
    }

    // Files of the kernel's pseudo file systems are no data to copy: some
    // block for good (/proc/kmsg waits for the next kernel message and takes
    // it from the system log), and sizes mean nothing there. Each such file
    // system is mounted afresh in a private mount namespace; one the kernel
    // does not have is skipped.
    void refusesPseudoFileSource_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("file");
        QTest::newRow("procfs") << "proc"
                                << "version";
        QTest::newRow("procfs, kernel log") << "proc"
                                            << "kmsg";
        QTest::newRow("sysfs, size 4096") << "sysfs"
                                          << "kernel/uevent_seqnum";
        QTest::newRow("debugfs") << "debugfs"
                                 << "";
        QTest::newRow("tracefs") << "tracefs"
                                 << "README";
        QTest::newRow("securityfs") << "securityfs"
                                    << "lsm";
        QTest::newRow("configfs") << "configfs"
                                  << "";
        QTest::newRow("efivarfs") << "efivarfs"
                                  << "";
    }
    void refusesPseudoFileSource()
    {
        QFETCH(QString, type);
        QFETCH(QString, file);
        const TestDir dir;
        const std::string mountPoint = dir.makeFolder("pseudo");
        const std::string destination = dir.makeFolder("destination");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            const std::string kind = type.toStdString();
            if (::mount("none", mountPoint.c_str(), kind.c_str(), 0, nullptr) != 0)
                return ChildProcess::skip("the kernel does not mount " + kind + " here: " + std::strerror(errno));
            std::string source = mountPoint + "/" + file.toStdString();
            if (file.isEmpty()) {
                source.clear();
                std::error_code ignored;
                for (auto it = std::filesystem::recursive_directory_iterator(mountPoint, ignored);
                     it != std::filesystem::recursive_directory_iterator() && source.empty(); it.increment(ignored)) {
                    if (it->is_regular_file(ignored) && ::access(it->path().c_str(), R_OK) == 0)
                        source = it->path().string();
                }
                if (source.empty())
                    return ChildProcess::skip(kind + " holds no readable file here");
            }
            if (::access(source.c_str(), R_OK) != 0)
                return ChildProcess::skip(source + " cannot be read here");
            // A copy that waits for the kernel log would hang; the alarm ends the child.
            ::alarm(20);
            FileCopier copier{FolderPath(destination)};
            if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.code() != EINVAL)
                return ChildProcess::fail(source + " gave \"" + error.message() + "\"");
            ::alarm(0);
            return ChildProcess::pass();
        }));
        QVERIFY(TestDir::namesIn(destination).empty());
    }

    // Files that report size 0 yet hold data outside the pseudo file systems
    // (cgroup2's here) are read to their end rather than trusted.
    void readsSizeZeroFileToItsEnd()
    {
        const TestDir dir;
        const std::string mountPoint = dir.makeFolder("cgroup");
        const std::string destination = dir.makeFolder("destination");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            if (::mount("none", mountPoint.c_str(), "cgroup2", 0, nullptr) != 0)
                return ChildProcess::skip(std::string("cannot mount cgroup2: ") + std::strerror(errno));
            const std::string source = mountPoint + "/cgroup.max.depth";
            struct stat status { };
            if (::stat(source.c_str(), &status) != 0 || status.st_size != 0)
                return ChildProcess::skip("cgroup.max.depth is not a file of size 0 here");
            const std::string expected = TestDir::readFile(source);
            if (expected.empty())
                return ChildProcess::skip("cgroup.max.depth is empty here");
            FileCopier copier{FolderPath(destination)};
            if (const auto error = copier.copy(source, "depth"); error.failed())
                return ChildProcess::fail("the copy gave \"" + error.message() + "\"");
            if (TestDir::readFile(destination + "/depth") != expected)
                return ChildProcess::fail("the copy holds other bytes than the file");
            return ChildProcess::pass();
        }));
    }

    // A run copies thousands of files through one copier: descriptors of
    // sources and targets, failed copies included, must not pile up.
    void releasesDescriptorsCopyAfterCopy()
    {
        const TestDir dir;
        const std::string source = dir.makeFile("source.jpg", TestDir::randomBytes(300 * 1024, 2));
        const std::string destination = dir.makeFolder("destination");
        dir.makeFile("destination/taken.Jpg", "old");
        const auto openDescriptors = [] {
            return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                 std::filesystem::directory_iterator());
        };
        for (std::size_t way = 0; way < std::size(allWays); ++way) {
            FileCopier copier(FolderPath(destination), allWays[way].options);
            const auto before = openDescriptors();
            for (int i = 0; i < 50; ++i) {
                const std::string name = std::to_string(way) + "-" + std::to_string(i);
                QCOMPARE(copier.copy(source, name).code(), 0);
                QCOMPARE(copier.copy(source, "taken.Jpg").code(), EEXIST);
            }
            QCOMPARE(openDescriptors(), before);
        }
        QCOMPARE(TestDir::namesIn(destination).size(), std::size(allWays) * 50 + 1);
    }

    // A source over 4 GiB, mostly holes: the copy has its full size, every
    // marked block in place (across the 4 GiB boundary and at or near the end),
    // and its holes still unallocated.
    void copiesLargeSparseSourceWhole_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("endsInHole");
        QTest::newRow("fastest way") << Options{} << false;
        QTest::newRow("copy_file_range") << Options{.reflink = false} << false;
        QTest::newRow("read/write") << Options{.reflink = false, .copyRange = false} << false;
        QTest::newRow("exclusive file, read/write")
            << Options{.naming = Naming::ExclusiveCreate, .reflink = false, .copyRange = false} << false;
        QTest::newRow("ending in a hole, copy_file_range") << Options{.reflink = false} << true;
        QTest::newRow("ending in a hole, read/write") << Options{.reflink = false, .copyRange = false} << true;
    }
    void copiesLargeSparseSourceWhole()
    {
        QFETCH(Options, options);
        QFETCH(bool, endsInHole);
        const TestDir dir;
        const off_t fourGiB = off_t(4) << 30;
        const off_t size = fourGiB + (off_t(3) << 20) + 123;
        const std::string source = dir.pathOf("huge.bin");
        const std::string head = TestDir::randomBytes(4096, 3);
        const std::string across = TestDir::randomBytes(8192, 4);
        const std::string tail = TestDir::randomBytes(5000, 5);
        const off_t tailOffset = size - off_t(tail.size()) - (endsInHole ? off_t(1) << 20 : 0);
        {
            platform::UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            QVERIFY(fd.valid());
            if (::ftruncate(fd.get(), size) != 0)
                QSKIP("this file system cannot hold a file over 4 GiB");
            writeAt(fd.get(), 0, head);
            writeAt(fd.get(), fourGiB - 4096, across);
            writeAt(fd.get(), tailOffset, tail);
        }
        const off_t sparseLimit = off_t(16) << 20;
        if (TestDir::statOf(source).st_blocks * 512 > sparseLimit)
            QSKIP("this file system does not keep holes");
        const std::string destination = dir.makeFolder("destination");

        QElapsedTimer timer;
        timer.start();
        FileCopier copier(FolderPath(destination), options);
        QCOMPARE(copier.copy(source, "huge.Jpg").code(), 0);
        qInfo("copied %lld bytes in %lld ms", static_cast<long long>(size), static_cast<long long>(timer.elapsed()));

        const std::string target = destination + "/huge.Jpg";
        const struct stat copied = TestDir::statOf(target);
        QCOMPARE(copied.st_size, size);
        QVERIFY2(copied.st_blocks * 512 <= sparseLimit, "the copy filled its holes");
        platform::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        QVERIFY(fd.valid());
        QVERIFY(readAt(fd.get(), 0, head.size()) == head);
        QVERIFY(readAt(fd.get(), fourGiB - 4096, across.size()) == across);
        QVERIFY(readAt(fd.get(), tailOffset, tail.size()) == tail);
        if (endsInHole)
            QVERIFY(readAt(fd.get(), size - 4096, 4096) == std::string(4096, '\0'));
        QVERIFY(readAt(fd.get(), off_t(2) << 30, 4096) == std::string(4096, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestFileCopier)
#include "tst_filecopier.moc"
