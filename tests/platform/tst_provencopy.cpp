#include "platform/ContentHash.h"
#include "platform/FileCopier.h"
#include "platform/ReadBack.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CopierTroubles.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <atomic>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CopyDestination;
using platform::FileCopier;
using platform::FolderPath;
using platform::ReadBack;
using platform::SysError;
using Kind = FileCopier::Trouble::Kind;

Q_DECLARE_METATYPE(ScratchVolume::Kind)
Q_DECLARE_METATYPE(platform::ReadBack::Way)

namespace {

// The drive table's word for a stick: what makes a destination prove its copies.
platform::Drive stickAt(const std::string& mountPoint)
{
    platform::Drive drive;
    drive.letter = 'E';
    drive.type = platform::DriveType::Removable;
    drive.mountPoint = mountPoint;
    return drive;
}

const char* wayName(ReadBack::Way way)
{
    return way == ReadBack::Way::Direct ? "O_DIRECT" : "dropped pages";
}

// Calls a test's hook on the copier's thread as the copy goes.
class Hooks : public platform::CopyObserver {
public:
    std::function<void()> onCopied;
    std::function<void()> onVerified;
    std::uint64_t copied = 0;
    std::uint64_t verified = 0;

    void Copied(std::uint64_t bytes) override
    {
        copied += bytes;
        if (onCopied)
            std::exchange(onCopied, nullptr)();
    }
    void Verified(std::uint64_t bytes) override
    {
        verified += bytes;
        if (onVerified)
            std::exchange(onVerified, nullptr)();
    }
};

// Sets the file's modification time far back, so that any write to it later
// moves the time, whatever the clock's grain.
void ageFile(const std::string& path)
{
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

// The copies onto a removable disk: hashed from their sources as they are
// read, read back from the medium and compared before they get their names.
class TestProvenCopy : public QObject {
    Q_OBJECT

private slots:
    // Each file system is read back by the way it takes: O_DIRECT where it
    // does, else with the copy's pages dropped from the page cache. Files
    // of several pieces, of an odd length, and empty ones are proven and
    // stand whole; a fixed disk's copier proves nothing.
    void provesOnEachFileSystem_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<bool>("ramfs");
        QTest::addColumn<ReadBack::Way>("way");
        QTest::newRow("tmpfs") << ScratchVolume::Tmpfs << false << ReadBack::Way::Direct;
        QTest::newRow("ext4") << ScratchVolume::Ext4 << false << ReadBack::Way::Direct;
        QTest::newRow("btrfs") << ScratchVolume::Btrfs << false << ReadBack::Way::Direct;
        QTest::newRow("exFAT through FUSE") << ScratchVolume::ExfatFuse << false << ReadBack::Way::Direct;
        QTest::newRow("FAT through FUSE") << ScratchVolume::FatFuse << false << ReadBack::Way::Direct;
        // ramfs, which ScratchVolume does not make, has no O_DIRECT.
        QTest::newRow("ramfs") << ScratchVolume::Tmpfs << true << ReadBack::Way::Dropped;
    }
    void provesOnEachFileSystem()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(bool, ramfs);
        QFETCH(ReadBack::Way, way);
        const TestDir dir;
        const std::string volumeFolder = dir.makeFolder("volume");
        const std::string big = TestDir::randomBytes((std::size_t(5) << 20) + 4097, 1);
        const std::string small = TestDir::randomBytes(1000, 2);
        dir.makeFile("source/big.jpg", big);
        dir.makeFile("source/small.jpg", small);
        dir.makeFile("source/empty.jpg");
        const FolderPath source(dir.pathOf("source"));
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            ScratchVolume volume;
            if (ramfs) {
                if (::mount("ramfs", volumeFolder.c_str(), "ramfs", 0, nullptr) != 0)
                    return ChildProcess::skip("cannot mount a ramfs");
            } else if (const auto refused = volume.mount(kind, dir.pathOf("image"), volumeFolder); !refused.empty()) {
                return ChildProcess::skip(refused);
            }
            const std::string stick = volumeFolder + "/DCIM";
            if (::mkdir(stick.c_str(), 0755) != 0)
                return ChildProcess::fail("cannot make the destination");
            if (FileCopier(FolderPath(stick)).proves())
                return ChildProcess::fail("a copier without a removable drive proves its copies");

            Hooks hooks;
            FileCopier copier(CopyDestination(FolderPath(stick), stickAt(volumeFolder)), {.observer = &hooks});
            if (!copier.proves())
                return ChildProcess::fail("a copier onto a removable drive does not prove its copies");
            const platform::SourceFolder from(source);
            for (const auto& [file, name] : {std::pair{"big.jpg", "Copy1.Jpg"}, {"small.jpg", "Copy2.Jpg"}}) {
                if (const auto result = copier.copy(from, file, name); result.failed())
                    return ChildProcess::fail(std::string("the copy of ") + file + " gave " + result.message());
                if (copier.readBackWay() != way)
                    return ChildProcess::fail(std::string("read back by ") + wayName(copier.readBackWay()) + ", not by "
                                              + wayName(way));
            }
            if (const auto result = copier.copy(from, "empty.jpg", "Copy3.Jpg"); result.failed())
                return ChildProcess::fail("the empty copy gave " + result.message());
            if (hooks.verified != big.size() + small.size())
                return ChildProcess::fail("read back " + std::to_string(hooks.verified) + " bytes");
            if (TestDir::listing(stick) != "Copy1.Jpg Copy2.Jpg Copy3.Jpg ")
                return ChildProcess::fail("the disk holds " + TestDir::listing(stick));
            if (TestDir::readFile(stick + "/Copy1.Jpg") != big || TestDir::readFile(stick + "/Copy2.Jpg") != small
                || !TestDir::readFile(stick + "/Copy3.Jpg").empty())
                return ChildProcess::fail("a proven copy's bytes differ");
            qInfo("%s reads back by %s", QTest::currentDataTag(), wayName(copier.readBackWay()));
            return ChildProcess::pass();
        }));
    }

    // A stop while a copy is read back ends it as a stop in any other phase:
    // the copy does not get its name, nothing is left, the copies before stay.
    void stopDuringTheReadBack()
    {
        const TestDir dir;
        dir.makeFile("source/first.jpg", TestDir::randomBytes(3000, 3));
        dir.makeFile("source/second.jpg", TestDir::randomBytes(std::size_t(6) << 20, 4));
        const std::string destination = dir.makeFolder("stick");
        std::atomic<bool> stop{false};
        Hooks hooks;
        FileCopier copier(CopyDestination(FolderPath(destination), stickAt(destination)),
                          {.observer = &hooks, .stop = &stop});
        const platform::SourceFolder from{FolderPath(dir.pathOf("source"))};
        QVERIFY(copier.copy(from, "first.jpg", "Copy1.Jpg").ok());
        hooks.onVerified = [&stop] { stop.store(true); };
        const FileCopier::Result stopped = copier.copy(from, "second.jpg", "Copy2.Jpg");
        QCOMPARE(stopped.code(), ECANCELED);
        QCOMPARE(stopped.troubles, CopierTroubles{});
        QVERIFY2(hooks.verified < (std::uint64_t(6) << 20), "the read-back went on after the stop");
        QCOMPARE(TestDir::listing(destination), std::string("Copy1.Jpg "));
    }

    // A source that changes while it is copied fails its copy, on the
    // source's side, rather than being proven against bytes it no longer
    // holds: grown, or rewritten in place at the same size.
    void sourceThatChangesFailsItsCopy_data()
    {
        QTest::addColumn<bool>("grows");
        QTest::newRow("grows") << true;
        QTest::newRow("rewritten in place") << false;
    }
    void sourceThatChangesFailsItsCopy()
    {
        QFETCH(bool, grows);
        const TestDir dir;
        const std::string source = dir.makeFile("source/photo.jpg", TestDir::randomBytes(std::size_t(2) << 20, 5));
        ageFile(source);
        const std::string destination = dir.makeFolder("stick");
        Hooks hooks;
        FileCopier copier(CopyDestination(FolderPath(destination), stickAt(destination)), {.observer = &hooks});
        hooks.onCopied = [&] {
            const platform::UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
            const std::string more(4096, 'x');
            const off_t at = grows ? off_t(2) << 20 : 0;
            QCOMPARE(::pwrite(fd.get(), more.data(), more.size(), at), ssize_t(more.size()));
        };
        const std::string target = destination + "/Copy1.Jpg";
        const FileCopier::Result result = copier.copy(source, "Copy1.Jpg");
        QCOMPARE(result.code(), EBUSY);
        QCOMPARE(result.side, platform::Side::Source);
        QCOMPARE(result.troubles, (CopierTroubles{{Kind::SourceChanged, SysError(EBUSY), target, source}}));
        QCOMPARE(TestDir::listing(destination), std::string());
    }

    // The hash tells apart what differs in one byte, and agrees however the
    // same bytes are cut into pieces.
    void hashTellsOneByteApart()
    {
        const std::string bytes = TestDir::randomBytes(100000, 6);
        platform::ContentHash whole;
        whole.add(bytes.data(), bytes.size());
        platform::ContentHash pieces;
        for (std::size_t at = 0; at < bytes.size(); at += 4093)
            pieces.add(bytes.data() + at, std::min<std::size_t>(4093, bytes.size() - at));
        QVERIFY(whole.value() == pieces.value());
        QCOMPARE(pieces.bytes(), std::uint64_t(bytes.size()));
        std::string spoiled = bytes;
        spoiled[54321] ^= 0x01;
        platform::ContentHash other;
        other.add(spoiled.data(), spoiled.size());
        QVERIFY(!(other.value() == whole.value()));
        other.reset();
        other.add(bytes.data(), bytes.size());
        QVERIFY(other.value() == whole.value());
    }
};

QTEST_GUILESS_MAIN(TestProvenCopy)
#include "tst_provencopy.moc"
