#include "platform/FileCopier.h"
#include "platform/FolderIdentity.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CopierTroubles.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileCopier;
using platform::FolderIdentity;
using platform::FolderPath;
using platform::SysError;
using platform::UniqueFd;
using Naming = FileCopier::Naming;
using Options = FileCopier::Options;
using Kind = FileCopier::Trouble::Kind;

Q_DECLARE_METATYPE(platform::FileCopier::Naming)
Q_DECLARE_METATYPE(platform::FileCopier::Options)
Q_DECLARE_METATYPE(ScratchVolume::Kind)

namespace {

std::string unexpected(const std::string& what, const platform::CopyError& error)
{
    return what + " gave \"" + error.message() + "\"";
}

const char* namingName(Naming naming)
{
    switch (naming) {
    case Naming::UnnamedFile:
        return "unnamed file";
    case Naming::RenameNoReplace:
        return "rename without replace";
    case Naming::LinkThenUnlink:
        return "link then unlink";
    case Naming::ExclusiveCreate:
        return "exclusive file";
    }
    return "?";
}

// Counts the bytes a copier reports.
class ByteCounter : public platform::CopyObserver {
public:
    void Copied(std::uint64_t bytes) override { copied += bytes; }
    std::uint64_t copied = 0;
};

// In a child: a private mount namespace, a fresh volume of kind mounted at
// folder from image, and an empty destination folder on it. Nothing when all
// went well, else the verdict the child gives.
std::optional<ChildVerdict> mountDestination(ScratchVolume& volume, ScratchVolume::Kind kind, const std::string& image,
                                             const std::string& folder, const std::string& destination)
{
    if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
        return ChildProcess::skip(refused);
    if (const auto refused = volume.mount(kind, image, folder); !refused.empty())
        return ChildProcess::skip(refused);
    if (::mkdir(destination.c_str(), 0755) != 0)
        return ChildProcess::fail("cannot make the destination");
    return std::nullopt;
}

} // namespace

// Copies onto real file systems mounted for the test in a private mount
// namespace: the way each one names a copy, a destination whose drive was
// unmounted, a root without /proc, and sources whose access time must not move.
class TestFileCopierVolumes : public QObject {
    Q_OBJECT

private slots:
    // Each file system lands on the safest way of naming it takes, and copies
    // there hold every byte, a sparse source included (FAT through FUSE cannot
    // grow a file by ftruncate, so its trailing zeros are written), with no
    // temporary file left beside them and a taken name still refused.
    void copiesOntoEachFileSystem_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<Options>("options");
        QTest::addColumn<Naming>("expected");
        const Naming fallback = Naming::ExclusiveCreate;
        for (const auto kind : {ScratchVolume::Tmpfs, ScratchVolume::Ext4, ScratchVolume::Btrfs}) {
            QTest::addRow("%s", ScratchVolume::name(kind)) << kind << Options{} << Naming::UnnamedFile;
            QTest::addRow("%s, from rename without replace", ScratchVolume::name(kind))
                << kind << Options{.naming = Naming::RenameNoReplace} << Naming::RenameNoReplace;
            QTest::addRow("%s, from link then unlink", ScratchVolume::name(kind))
                << kind << Options{.naming = Naming::LinkThenUnlink} << Naming::LinkThenUnlink;
        }
        for (const auto kind : {ScratchVolume::ExfatFuse, ScratchVolume::FatFuse}) {
            QTest::addRow("%s", ScratchVolume::name(kind)) << kind << Options{} << fallback;
            QTest::addRow("%s, read/write", ScratchVolume::name(kind))
                << kind << Options{.reflink = false, .copyRange = false} << fallback;
        }
    }
    void copiesOntoEachFileSystem()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(Options, options);
        QFETCH(Naming, expected);
        const TestDir dir;
        const std::string volumeFolder = dir.makeFolder("volume");
        const std::string plain = TestDir::randomBytes(700 * 1024 + 3, 1);
        const std::string source = dir.makeFile("plain.jpg", plain);
        // Data at the start and in the middle, holes between and up to the end.
        const std::string head = TestDir::randomBytes(8192, 2);
        const std::string middle = TestDir::randomBytes(4096, 5);
        const off_t middleOffset = off_t(1) << 20;
        const off_t sparseSize = off_t(3) << 20;
        const std::string sparse = dir.makeFile("sparse.jpg", head);
        {
            UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CLOEXEC));
            QVERIFY(fd.valid());
            QCOMPARE(::pwrite(fd.get(), middle.data(), middle.size(), middleOffset), ssize_t(middle.size()));
            QCOMPARE(::ftruncate(fd.get(), sparseSize), 0);
        }

        QVERIFY_CHILD(ChildProcess::run([&] {
            ScratchVolume volume;
            const std::string destination = volumeFolder + "/copies";
            if (auto refused = mountDestination(volume, kind, dir.pathOf("image"), volumeFolder, destination))
                return *refused;

            ByteCounter counter;
            FileCopier copier(platform::CopyDestination(FolderPath(destination)), {.observer = &counter}, options);
            if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.failed())
                return ChildProcess::fail(unexpected("the first copy", error));
            if (counter.copied != plain.size())
                return ChildProcess::fail("the first copy reported " + std::to_string(counter.copied) + " bytes");
            if (const auto error = copier.copy(sparse, "Copy00002.Jpg"); error.failed())
                return ChildProcess::fail(unexpected("the sparse copy", error));
            if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.code() != EEXIST)
                return ChildProcess::fail(unexpected("a copy onto a taken name", error));
            if (copier.naming() != expected)
                return ChildProcess::fail(std::string("named by ") + namingName(copier.naming()) + ", not by "
                                          + namingName(expected));

            if (TestDir::listing(destination) != "Copy00001.Jpg Copy00002.Jpg ")
                return ChildProcess::fail("the destination holds " + TestDir::listing(destination));
            if (TestDir::readFile(destination + "/Copy00001.Jpg") != plain)
                return ChildProcess::fail("the first copy's bytes differ");
            std::string expectedSparse = head;
            expectedSparse.resize(static_cast<std::size_t>(sparseSize), '\0');
            expectedSparse.replace(static_cast<std::size_t>(middleOffset), middle.size(), middle);
            if (TestDir::readFile(destination + "/Copy00002.Jpg") != expectedSparse)
                return ChildProcess::fail("the sparse copy's bytes differ");
            return ChildProcess::pass();
        }));
    }

    // A name longer than 255 bytes but of fewer than 255 characters fits on
    // exFAT, which counts characters: the look before the copy must not
    // refuse it there. 256 characters are too many everywhere.
    void measuresNamesAsTheFileSystemDoes_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        const QString cyrillic = QString(200, QChar(0x0416)) + ".Jpg";
        QTest::newRow("200 Cyrillic letters on exFAT") << ScratchVolume::ExfatFuse << cyrillic << 0;
        QTest::newRow("200 Cyrillic letters on ext4") << ScratchVolume::Ext4 << cyrillic << ENAMETOOLONG;
        QTest::newRow("256 letters on exFAT") << ScratchVolume::ExfatFuse << QString(256, 'n') << ENAMETOOLONG;
    }
    void measuresNamesAsTheFileSystemDoes()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(QString, name);
        QFETCH(int, error);
        const TestDir dir;
        const std::string volumeFolder = dir.makeFolder("volume");
        const std::string source = dir.makeFile("photo.jpg", TestDir::randomBytes(300 * 1024, 3));
        QVERIFY_CHILD(ChildProcess::run([&] {
            ScratchVolume volume;
            const std::string destination = volumeFolder + "/copies";
            if (auto refused = mountDestination(volume, kind, dir.pathOf("image"), volumeFolder, destination))
                return *refused;
            ByteCounter counter;
            FileCopier copier(platform::CopyDestination(FolderPath(destination)), {.observer = &counter});
            const auto result = copier.copy(source, name.toStdString());
            if (result.code() != error)
                return ChildProcess::fail(unexpected("the copy", result));
            if (error != 0 && counter.copied != 0)
                return ChildProcess::fail("data was copied for a name that cannot be made");
            const std::string expected = error == 0 ? name.toStdString() + " " : std::string();
            if (TestDir::listing(destination) != expected)
                return ChildProcess::fail("the destination holds " + TestDir::listing(destination));
            return ChildProcess::pass();
        }));
    }

    // A copy made by an earlier run counts as already there when the file
    // system keeps its time within its own grain: whole even seconds on FAT,
    // whole seconds through the exFAT FUSE server, every nanosecond on tmpfs,
    // ext4 and btrfs. The source's time is an odd second and a hair, the
    // farthest FAT and exFAT cut it. A copy restamped out of that grain is
    // another file. The disk is mounted again in between, so the times are
    // the ones it stored. fusefat gives a file renamed over the placeholder
    // the time of the rename, so its row as copied shows that the copier sets
    // the time again once the copy has its name.
    void copyAlreadyThereWithinTheTimeGrain_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<bool>("restamped");
        QTest::addColumn<qint64>("moved");
        QTest::addColumn<bool>("alreadyThere");
        const qint64 second = 1000000000;
        for (const auto kind : {ScratchVolume::Tmpfs, ScratchVolume::Ext4, ScratchVolume::Btrfs}) {
            QTest::addRow("%s, as copied", ScratchVolume::name(kind)) << kind << false << qint64(0) << true;
            QTest::addRow("%s, a nanosecond later", ScratchVolume::name(kind)) << kind << true << qint64(1) << false;
        }
        QTest::newRow("exFAT through FUSE, as copied") << ScratchVolume::ExfatFuse << false << qint64(0) << true;
        QTest::newRow("exFAT through FUSE, two seconds earlier")
            << ScratchVolume::ExfatFuse << true << -2 * second << false;
        QTest::newRow("FAT through FUSE, as copied") << ScratchVolume::FatFuse << false << qint64(0) << true;
        QTest::newRow("FAT through FUSE, three seconds earlier")
            << ScratchVolume::FatFuse << true << -3 * second << false;
    }
    void copyAlreadyThereWithinTheTimeGrain()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(bool, restamped);
        QFETCH(qint64, moved);
        QFETCH(bool, alreadyThere);
        const TestDir dir;
        const std::string volumeFolder = dir.makeFolder("volume");
        const timespec modified{1700000001, 999999999};
        const std::string source
            = dir.makeFile("photo.jpg", TestDir::randomBytes(100 * 1024, 4), {1700000000, 0}, modified);
        QVERIFY_CHILD(ChildProcess::run([&] {
            ScratchVolume volume;
            const std::string destination = volumeFolder + "/copies";
            const std::string image = dir.pathOf("image");
            if (auto refused = mountDestination(volume, kind, image, volumeFolder, destination))
                return *refused;
            const std::string copy = destination + "/Copy00001.Jpg";
            if (const auto result = FileCopier(FolderPath(destination)).copy(source, "Copy00001.Jpg"); result.failed())
                return ChildProcess::fail(unexpected("the first copy", result));
            if (restamped) {
                const qint64 at = qint64(modified.tv_sec) * 1000000000 + modified.tv_nsec + moved;
                const timespec times[2] = {{1700000000, 0}, {at / 1000000000, at % 1000000000}};
                if (::utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0)
                    return ChildProcess::fail("cannot move the copy's time");
            }
            if (kind != ScratchVolume::Tmpfs) {
                volume.unmount();
                if (const auto refused = volume.attach(kind, image, volumeFolder); !refused.empty())
                    return ChildProcess::fail("cannot mount the disk again: " + refused);
            }
            const struct stat stored = TestDir::statOf(copy);
            qInfo("the source's time %lld.%09ld, the copy's %lld.%09ld", qint64(modified.tv_sec), modified.tv_nsec,
                  qint64(stored.st_mtim.tv_sec), stored.st_mtim.tv_nsec);

            const auto again = FileCopier(FolderPath(destination)).copy(source, "Copy00001.Jpg");
            if (again.code() != EEXIST || again.alreadyThere != alreadyThere)
                return ChildProcess::fail(unexpected("the copy again", again)
                                          + (again.alreadyThere ? ", already there" : ", taken"));
            if (TestDir::listing(destination) != "Copy00001.Jpg ")
                return ChildProcess::fail("the destination holds " + TestDir::listing(destination));
            return ChildProcess::pass();
        }));
    }

    // The folder list recorded the destination's identity when it entered
    // it. Once the drive is unmounted the same path shows the bare mount point
    // on the parent file system: every copy fails, nothing lands there, and
    // one trouble tells of it for the whole run.
    void refusesFolderNoLongerChosen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("error");
        QTest::newRow("still mounted") << "none" << 0;
        QTest::newRow("unmounted") << "umount" << ENODEV;
        QTest::newRow("lazily unmounted") << "umount -l" << ENODEV;
        QTest::newRow("subfolder removed and made anew") << "anew" << ENODEV;
        // A new tmpfs at the same path repeats the device number and root
        // inode of the old one; the mount's own id tells them apart.
        QTest::newRow("unmounted and a new tmpfs mounted there") << "remount" << ENODEV;
        QTest::newRow("the drive table saw the mount go") << "mount left" << ENODEV;
    }
    void refusesFolderNoLongerChosen()
    {
        QFETCH(QString, change);
        QFETCH(int, error);
        const TestDir dir;
        const std::string mountPoint = dir.makeFolder("stick");
        const std::string source = dir.makeFile("photo.jpg", "picture");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::mountTmpfs(mountPoint, 0, "size=1m"); !refused.empty())
                return ChildProcess::skip(refused);
            const bool sub = change == "anew";
            const std::string folder = sub ? mountPoint + "/sub" : mountPoint;
            if (sub && ::mkdir(folder.c_str(), 0755) != 0)
                return ChildProcess::fail("cannot make the subfolder");
            FolderIdentity identity;
            if (FolderIdentity::read(folder, identity).failed())
                return ChildProcess::fail("cannot read the folder's identity");
            identity.mountLeft = change == "mount left";
            const FolderPath destination = FolderPath(folder).withIdentity(identity);

            if (change == "remount"
                && (::umount2(mountPoint.c_str(), 0) != 0
                    || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0))
                return ChildProcess::fail(std::string("mounting anew: ") + std::strerror(errno));
            if (change == "umount" && ::umount2(mountPoint.c_str(), 0) != 0)
                return ChildProcess::fail(std::string("umount: ") + std::strerror(errno));
            if (change == "umount -l" && ::umount2(mountPoint.c_str(), MNT_DETACH) != 0)
                return ChildProcess::fail(std::string("umount -l: ") + std::strerror(errno));
            if (sub && (::rmdir(folder.c_str()) != 0 || ::mkdir(folder.c_str(), 0755) != 0))
                return ChildProcess::fail("cannot make the subfolder anew");

            StderrCapture capture(dir.pathOf("stderr.txt"));
            CopierTroubles told;
            {
                FileCopier copier(destination);
                for (const char* name : {"Copy00001.Jpg", "Copy00002.Jpg", "Copy00003.Jpg"}) {
                    if (const auto result = gather(told, copier.copy(source, name)); result.code() != error)
                        return ChildProcess::fail(unexpected(std::string("copying to ") + name, result));
                }
            }
            if (const std::string written = capture.finish(); !written.empty())
                return ChildProcess::fail("the copier wrote to standard error: " + written);
            if (error == 0) {
                if (TestDir::listing(folder) != "Copy00001.Jpg Copy00002.Jpg Copy00003.Jpg " || !told.empty())
                    return ChildProcess::fail("the copies did not land: " + TestDir::listing(folder));
                return ChildProcess::pass();
            }
            if (!TestDir::listing(folder).empty())
                return ChildProcess::fail("written into the folder that took its place: " + TestDir::listing(folder));
            if (told != CopierTroubles{{Kind::FolderChanged, SysError(ENODEV), folder, {}}})
                return ChildProcess::fail("the copier kept " + describe(told));
            return ChildProcess::pass();
        }));
    }

    // The destination folder is removed in the middle of a copy: that copy
    // fails and cleans up, and every later one fails at once with the same
    // reason, before its source is even opened (the later sources are
    // folders, which a copy that looked would refuse with EISDIR). One trouble
    // tells of it. Renamed instead, the folder is still the one chosen and the
    // copies go on into it.
    void stopsAtARemovedDestination_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("between");
        for (const auto kind : {ScratchVolume::Tmpfs, ScratchVolume::Ext4}) {
            QTest::addRow("%s, removed", ScratchVolume::name(kind)) << kind << Options{} << false << false;
            QTest::addRow("%s, removed between two copies", ScratchVolume::name(kind))
                << kind << Options{} << false << true;
            QTest::addRow("%s, removed, temporary name", ScratchVolume::name(kind))
                << kind << Options{.naming = Naming::RenameNoReplace} << false << false;
            QTest::addRow("%s, renamed", ScratchVolume::name(kind)) << kind << Options{} << true << false;
        }
    }
    void stopsAtARemovedDestination()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(Options, options);
        QFETCH(bool, rename);
        QFETCH(bool, between);
        const TestDir dir;
        const std::string volumeFolder = dir.makeFolder("volume");
        const std::string source = dir.makeFile("photo.jpg", TestDir::randomBytes(600 * 1024, 7));
        const std::string folderSource = dir.makeFolder("a folder");
        QVERIFY_CHILD(ChildProcess::run([&] {
            ScratchVolume volume;
            const std::string destination = volumeFolder + "/copies";
            const std::string renamed = volumeFolder + "/renamed";
            if (auto refused = mountDestination(volume, kind, dir.pathOf("image"), volumeFolder, destination))
                return *refused;

            // Takes the folder away as the second copy's data lands.
            class Remover : public platform::CopyObserver {
            public:
                void Copied(std::uint64_t) override { takeAway(); }
                void takeAway()
                {
                    if (!armed)
                        return;
                    armed = false;
                    if (rename) {
                        done = ::rename(folder.c_str(), renamed.c_str()) == 0;
                        return;
                    }
                    for (const std::string& name : TestDir::namesIn(folder))
                        ::unlink((folder + "/" + name).c_str());
                    done = ::rmdir(folder.c_str()) == 0;
                }
                std::string folder;
                std::string renamed;
                bool rename = false;
                bool armed = false;
                bool done = false;
            } remover;
            remover.folder = destination;
            remover.renamed = renamed;
            remover.rename = rename;

            StderrCapture capture(dir.pathOf("stderr.txt"));
            std::vector<int> results;
            CopierTroubles told;
            {
                FileCopier copier(platform::CopyDestination(FolderPath(destination)), {.observer = &remover}, options);
                results.push_back(gather(told, copier.copy(source, "Copy00001.Jpg")).code());
                remover.armed = true;
                if (between)
                    remover.takeAway();
                results.push_back(gather(told, copier.copy(source, "Copy00002.Jpg")).code());
                for (const char* name : {"Copy00003.Jpg", "Copy00004.Jpg", "Copy00005.Jpg"})
                    results.push_back(gather(told, copier.copy(rename ? source : folderSource, name)).code());
            }
            const std::string written = capture.finish();
            if (!written.empty())
                return ChildProcess::fail("the copier wrote to standard error: " + written);
            if (!remover.done)
                return ChildProcess::fail("the folder could not be taken away");
            if (rename) {
                if (results != std::vector<int>(5, 0))
                    return ChildProcess::fail("a copy into the renamed folder failed");
                if (TestDir::listing(renamed)
                    != "Copy00001.Jpg Copy00002.Jpg Copy00003.Jpg Copy00004.Jpg Copy00005.Jpg ")
                    return ChildProcess::fail("the renamed folder holds " + TestDir::listing(renamed));
                return ChildProcess::pass();
            }
            // ext4 itself answers a new file in a removed folder with EPERM;
            // the run is told one reason all the same.
            if (results != std::vector<int>{0, ENOENT, ENOENT, ENOENT, ENOENT}) {
                std::string codes;
                for (const int code : results)
                    codes += std::string(std::strerror(code)) + "; ";
                return ChildProcess::fail("the copies gave " + codes);
            }
            std::set<std::string> left = TestDir::namesIn(volumeFolder);
            left.erase("lost+found");
            if (!left.empty())
                return ChildProcess::fail("left on the volume: " + TestDir::listing(volumeFolder));
            if (told != CopierTroubles{{Kind::FolderRemoved, SysError(ENOENT), destination, {}}})
                return ChildProcess::fail("the copier kept " + describe(told));
            return ChildProcess::pass();
        }));
    }

    // On FAT, exFAT and NTFS a name with a character they refuse fails before
    // the source is read (the refused rows copy from a folder, which a copy
    // that looked would turn down with EISDIR), with its own reason; fusefat
    // takes no letter beyond ASCII either. Other file systems take any name.
    void refusesNamesTheDiskCannotHold_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        for (const auto kind : {ScratchVolume::FatFuse, ScratchVolume::ExfatFuse}) {
            for (const char* name : {"Zandrels:00001.Jpg", "a?b.Jpg", "a*b.Jpg", "a\"b.Jpg", "a<b>.Jpg", "a|b.Jpg",
                                     "a\\b.Jpg", "tab\there.Jpg"})
                QTest::addRow("%s, %s", ScratchVolume::name(kind), name) << kind << QString(name) << EILSEQ;
            QTest::addRow("%s, plain", ScratchVolume::name(kind)) << kind << QString("Copy00001.Jpg") << 0;
        }
        QTest::newRow("FAT through FUSE, Cyrillic") << ScratchVolume::FatFuse << QString("Жук00001.Jpg") << EILSEQ;
        QTest::newRow("exFAT through FUSE, Cyrillic") << ScratchVolume::ExfatFuse << QString("Жук00001.Jpg") << 0;
        QTest::newRow("tmpfs, colon") << ScratchVolume::Tmpfs << QString("Zandrels:00001.Jpg") << 0;
        QTest::newRow("ext4, backslash") << ScratchVolume::Ext4 << QString("a\\b.Jpg") << 0;
    }
    void refusesNamesTheDiskCannotHold()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(QString, name);
        QFETCH(int, error);
        const TestDir dir;
        const std::string volumeFolder = dir.makeFolder("volume");
        const std::string source = error == 0 ? dir.makeFile("photo.jpg", "picture") : dir.makeFolder("a folder");
        QVERIFY_CHILD(ChildProcess::run([&] {
            ScratchVolume volume;
            const std::string destination = volumeFolder + "/copies";
            if (auto refused = mountDestination(volume, kind, dir.pathOf("image"), volumeFolder, destination))
                return *refused;
            StderrCapture capture(dir.pathOf("stderr.txt"));
            FileCopier copier{FolderPath(destination)};
            const auto result = copier.copy(source, name.toStdString());
            const std::string written = capture.finish();
            if (!written.empty())
                return ChildProcess::fail("the copier wrote to standard error: " + written);
            if (result.code() != error)
                return ChildProcess::fail(unexpected("the copy", result));
            const std::string expected = error == 0 ? name.toStdString() + " " : std::string();
            if (TestDir::listing(destination) != expected)
                return ChildProcess::fail("the destination holds " + TestDir::listing(destination));
            const CopierTroubles& told = result.troubles;
            const CopierTroubles expectedTroubles = error == 0
                ? CopierTroubles()
                : CopierTroubles{{Kind::CopyFailed, SysError(EILSEQ), destination + "/" + name.toStdString(), source}};
            if (told != expectedTroubles)
                return ChildProcess::fail("the copier kept " + describe(told));
            return ChildProcess::pass();
        }));
    }

    // The temporary name of a copy made by link then unlink cannot be removed
    // (the folder turned append-only while the data moved): the copy stands
    // under its name, and the copier keeps a trouble telling of the hidden file
    // left beside it.
    void tellsOfATemporaryNameLeftBehind()
    {
        const TestDir dir;
        const std::string volume = dir.makeFolder("volume");
        const std::string source = dir.makeFile("photo.jpg", TestDir::randomBytes(300 * 1024, 9));
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::mountTmpfs(volume, 0, "size=4m"); !refused.empty())
                return ChildProcess::skip(refused);
            // Turns the folder append-only as the data lands: links still
            // work there, unlinks do not.
            class Freezer : public platform::CopyObserver {
            public:
                void Copied(std::uint64_t) override
                {
                    if (frozen)
                        return;
                    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    int flags = 0;
                    frozen = fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0
                        && (flags |= FS_APPEND_FL, ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0);
                }
                std::string folder;
                bool frozen = false;
            } freezer;
            freezer.folder = volume;
            StderrCapture capture(dir.pathOf("stderr.txt"));
            FileCopier::Result result;
            CopierTroubles told;
            {
                FileCopier copier(platform::CopyDestination(FolderPath(volume)), {.observer = &freezer},
                                  Options{.naming = Naming::LinkThenUnlink});
                result = copier.copy(source, "Copy00001.Jpg");
                told = result.troubles;
            }
            const std::string written = capture.finish();
            if (!written.empty())
                return ChildProcess::fail("the copier wrote to standard error: " + written);
            if (!freezer.frozen)
                return ChildProcess::skip("this tmpfs cannot make a folder append-only");
            if (result.failed())
                return ChildProcess::fail(unexpected("the copy", result));
            const std::set<std::string> names = TestDir::namesIn(volume);
            if (names.size() != 2 || !names.contains("Copy00001.Jpg"))
                return ChildProcess::fail("the folder holds " + TestDir::listing(volume));
            const std::string left = *names.begin();
            if (told != CopierTroubles{{Kind::TemporaryLeft, SysError(EPERM), volume + "/" + left, {}}})
                return ChildProcess::fail("the copier kept " + describe(told));
            return ChildProcess::pass();
        }));
    }

    // The destination is held open for one copier's life only: while it lives
    // the drive is busy, afterwards the user can unmount it.
    void holdsTheFolderOnlyWhileItLives()
    {
        const TestDir dir;
        const std::string mountPoint = dir.makeFolder("stick");
        const std::string source = dir.makeFile("photo.jpg", "picture");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::mountTmpfs(mountPoint, 0, "size=1m"); !refused.empty())
                return ChildProcess::skip(refused);
            {
                FileCopier copier{FolderPath(mountPoint)};
                if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.failed())
                    return ChildProcess::fail(unexpected("the copy", error));
                if (::umount2(mountPoint.c_str(), 0) == 0 || errno != EBUSY)
                    return ChildProcess::fail("the drive could be unmounted while the copier held it");
            }
            if (::umount2(mountPoint.c_str(), 0) != 0)
                return ChildProcess::fail(std::string("the drive stays busy after the run: ") + std::strerror(errno));
            return ChildProcess::pass();
        }));
    }

    // Without /proc (a chroot, a bare container) an unnamed file is still
    // linked by AT_EMPTY_PATH; where that is not allowed either, the copy
    // takes a hidden temporary name instead. The root is a fresh tmpfs.
    void copiesWithoutProc_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<Naming>("expected");
        QTest::newRow("AT_EMPTY_PATH") << Options{} << Naming::UnnamedFile;
        QTest::newRow("neither AT_EMPTY_PATH nor /proc") << Options{.emptyPathLink = false} << Naming::RenameNoReplace;
    }
    void copiesWithoutProc()
    {
        QFETCH(Options, options);
        QFETCH(Naming, expected);
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&] {
            const std::string root = dir.path();
            if (const auto refused = ChildProcess::mountTmpfs(root, 0, "size=4m"); !refused.empty())
                return ChildProcess::skip(refused);
            if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
                return ChildProcess::skip("cannot change the root");
            if (::access("/proc/self/fd", F_OK) == 0)
                return ChildProcess::fail("/proc is still there");
            TestDir::writeFile("/a.jpg", "one");
            TestDir::writeFile("/b.jpg", "two");
            FileCopier copier(FolderPath("/"), options);
            for (const auto& [from, to] :
                 {std::pair{"/a.jpg", "Copy00001.Jpg"}, std::pair{"/b.jpg", "Copy00002.Jpg"}}) {
                if (const auto error = copier.copy(from, to); error.failed())
                    return ChildProcess::fail(unexpected(std::string("copying ") + from, error));
            }
            if (copier.naming() != expected)
                return ChildProcess::fail(std::string("named by ") + namingName(copier.naming()));
            if (TestDir::listing("/") != "Copy00001.Jpg Copy00002.Jpg a.jpg b.jpg ")
                return ChildProcess::fail("the root holds " + TestDir::listing("/"));
            if (TestDir::readFile("/Copy00001.Jpg") != "one" || TestDir::readFile("/Copy00002.Jpg") != "two")
                return ChildProcess::fail("the copies hold the wrong files");
            return ChildProcess::pass();
        }));
    }

    // On a file system that records every read (strictatime) a copy leaves the
    // source's access time where it was, whichever way the data moves. A
    // source of another owner cannot be opened with O_NOATIME: it is copied all
    // the same.
    void keepsTheSourceUnread_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("copy_file_range") << Options{} << false;
        QTest::newRow("read/write") << Options{.copyRange = false} << false;
        QTest::newRow("temporary name, read/write")
            << Options{.naming = Naming::RenameNoReplace, .copyRange = false} << false;
        QTest::newRow("another owner's source") << Options{} << true;
    }
    void keepsTheSourceUnread()
    {
        QFETCH(Options, options);
        QFETCH(bool, otherOwner);
        const TestDir dir;
        // Another user must reach the volume through the test's folder.
        QCOMPARE(::chmod(dir.path().c_str(), 0755), 0);
        const std::string volume = dir.makeFolder("volume");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::mountTmpfs(volume, MS_STRICTATIME, "size=8m,mode=0755");
                !refused.empty())
                return ChildProcess::skip(refused);
            const std::string source = volume + "/photo.jpg";
            const std::string destination = volume + "/copies";
            const std::string contents = TestDir::randomBytes(600 * 1024, 4);
            TestDir::writeFile(source, contents);
            if (::mkdir(destination.c_str(), 0777) != 0 || ::chmod(destination.c_str(), 0777) != 0)
                return ChildProcess::fail("cannot make the destination");
            const timespec old[2] = {{1234500000, 5}, {1234567890, 6}};
            TestDir::setTimes(source, old[0], old[1]);
            // Read-only too, so that the copy's own file is made read-only by another user.
            if (otherOwner && ::chmod(source.c_str(), 0444) != 0)
                return ChildProcess::fail("cannot make the source read-only");
            if (otherOwner && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return ChildProcess::skip("cannot become another user");

            FileCopier copier(FolderPath(destination), options);
            if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.failed())
                return ChildProcess::fail(unexpected("the copy", error));
            if (TestDir::readFile(destination + "/Copy00001.Jpg") != contents)
                return ChildProcess::fail("the copy's bytes differ");
            if (otherOwner) {
                const struct stat copied = TestDir::statOf(destination + "/Copy00001.Jpg");
                if ((copied.st_mode & 07777) != 0444 || copied.st_uid != 65534)
                    return ChildProcess::fail("the copy is not a read-only file of its maker");
                return ChildProcess::pass();
            }
            struct stat after { };
            if (::stat(source.c_str(), &after) != 0)
                return ChildProcess::fail("cannot stat the source");
            if (after.st_atim.tv_sec != old[0].tv_sec || after.st_atim.tv_nsec != old[0].tv_nsec)
                return ChildProcess::fail("the copy moved the source's access time");
            // A plain read moves it, so the file system does record reads.
            TestDir::readFile(source);
            if (::stat(source.c_str(), &after) != 0 || after.st_atim.tv_sec == old[0].tv_sec)
                return ChildProcess::skip("this tmpfs does not record reads");
            return ChildProcess::pass();
        }));
    }
};

QTEST_GUILESS_MAIN(TestFileCopierVolumes)
#include "tst_filecopier_volumes.moc"
