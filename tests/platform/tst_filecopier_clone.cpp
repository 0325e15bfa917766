/*
 * Tests FileCopier on a real btrfs file system by formatting a 128 MiB image with mkfs.btrfs and
 * mounting it through a loop device inside a child process that has entered private mounts. Each
 * row chooses a naming and whether the source is nodatacow. A probe clone first checks that this
 * btrfs clones, or refuses, as the row expects, and skips the row otherwise. The copy must then
 * keep mode 0640, the modification time and every byte. Where cloning is expected, it must also
 * share extents with the source.
 */
#include "platform/FileCopier.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestDir.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so the spawned command inherits this process's environment.
extern char** environ;

using platform::FileCopier;
using platform::FolderPath;
using platform::UniqueFd;
using Options = FileCopier::Options;
using Naming = FileCopier::Naming;

Q_DECLARE_METATYPE(platform::FileCopier::Options)

namespace {

// Runs a command and tells whether it exited with status 0.
bool runs(std::vector<std::string> arguments)
{
    // The pointers come from strings in the by-value arguments vector, so they stay valid through
    // the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    // posix_spawnp needs a null-terminated argv.
    argv.push_back(nullptr);
    pid_t child = 0;
    // argv[0] is looked up on PATH; if the spawn fails, there is no child to wait for.
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // Retrying on EINTR keeps a signal from losing the child's status.
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    // A child ended by a signal counts as a failure, as does any nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether any extent of the file is shared with another file, which is what a
// clone leaves and a copy of the bytes does not.
bool sharesExtents(int fd)
{
    constexpr std::size_t extentCount = 16;
    // The storage is zeroed, so fm_start is 0 and the map starts at the beginning of the file; at
    // most 16 extents come back and only those are checked.
    alignas(fiemap) char storage[sizeof(fiemap) + extentCount * sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(storage);
    map->fm_length = FIEMAP_MAX_OFFSET;
    // Syncing first makes freshly written data show up as mapped extents.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = extentCount;
    // A failed ioctl reads as not shared, so the caller fails the row rather than skipping it.
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0)
        return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
            return true;
    }
    return false;
}

// Writes the source; a nodatacow source cannot be cloned into an ordinary
// file, so btrfs refuses the clone for it. The flag only takes on an empty file.
std::string writeSource(const std::string& path, const std::string& bytes, bool noCow)
{
    // O_EXCL refuses an existing path; the mode 0640 is what the copy is later checked for.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!fd.valid())
        return "cannot create the source";
    if (noCow) {
        int flags = 0;
        if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
            return "cannot read the source's flags";
        flags |= FS_NOCOW_FL;
        if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0)
            return "cannot make the source nodatacow";
    }
    if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return "cannot write the source";
    // The first entry is the access time and the second the modification time, which the test
    // expects on the copy as 1234567890 s and 2 ns.
    const timespec times[2] = {{1234500000, 1}, {1234567890, 2}};
    if (::futimens(fd.get(), times) != 0)
        return "cannot set the source's times";
    // An empty message means success; callers test with empty().
    return {};
}

// Makes one FICLONE from the source into a new scratch file to learn whether this file system
// clones it; true only when both opens and the ioctl succeed.
bool clones(const std::string& source, const std::string& scratch)
{
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd to(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return from.valid() && to.valid() && ::ioctl(to.get(), FICLONE, from.get()) == 0;
}

} // namespace

// Copies on btrfs, which clones (the fast way on btrfs and xfs desktops) and
// refuses some clones, so both the clone and its fallback run for real.
class TestFileCopierClone : public QObject {
    Q_OBJECT

private slots:
    void copiesOnCloningFileSystem_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("noCow");
        // copy_file_range clones on btrfs as well, so it is off where a shared
        // extent has to prove that the clone itself was made.
        QTest::newRow("clone, unnamed file") << Options{.copyRange = false} << false;
        QTest::newRow("clone, exclusive file")
            << Options{.naming = Naming::ExclusiveCreate, .copyRange = false} << false;
        // The refused rows keep default options, so copy_file_range may run and only mode, time
        // and bytes are checked.
        QTest::newRow("clone refused, unnamed file") << Options{} << true;
        QTest::newRow("clone refused, exclusive file") << Options{.naming = Naming::ExclusiveCreate} << true;
    }
    void copiesOnCloningFileSystem()
    {
        QFETCH(Options, options);
        QFETCH(bool, noCow);
        const QString mkfs = QStandardPaths::findExecutable("mkfs.btrfs", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (mkfs.isEmpty())
            QSKIP("mkfs.btrfs (btrfs-progs) is not installed");
        const TestDir dir;
        const std::string image = dir.pathOf("btrfs.img");
        // truncate grows the made file to 128 << 20 = 134217728 bytes.
        QCOMPARE(::truncate(dir.makeFile("btrfs.img").c_str(), off_t(128) << 20), 0);
        QProcess format;
        format.start(mkfs, {"-q", QString::fromStdString(image)});
        // Any failure within 60 seconds, or a timeout, skips the row instead of failing it.
        if (!format.waitForFinished(60000) || format.exitStatus() != QProcess::NormalExit || format.exitCode() != 0)
            QSKIP("mkfs.btrfs cannot make a file system here");
        const std::string volume = dir.makeFolder("volume");

        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            if (!runs({"mount", "-o", "loop", image, volume}))
                return ChildProcess::skip("cannot mount a btrfs image through a loop device");
            const std::string source = volume + "/source.jpg";
            const std::string destination = volume + "/destination";
            // 3 MiB plus 5 bytes, so the last block is only partly filled.
            const std::string contents = TestDir::randomBytes(3 * 1024 * 1024 + 5, 11);
            if (const auto failed = writeSource(source, contents, noCow); !failed.empty())
                return ChildProcess::fail(failed);
            if (::mkdir(destination.c_str(), 0755) != 0)
                return ChildProcess::fail("cannot make the destination");
            // When noCow is false, a clone that fails equals noCow and skips the row; when noCow
            // is true, a clone that succeeds does.
            if (clones(source, volume + "/probe") == noCow)
                return ChildProcess::skip("this btrfs does not clone as expected for this source");

            FileCopier copier(FolderPath(destination), options);
            if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.failed())
                return ChildProcess::fail("the copy gave \"" + error.message() + "\"");
            const std::string target = destination + "/Copy00001.Jpg";
            const struct stat copied = TestDir::statOf(target);
            // The mask keeps all permission bits, so any extra setuid, setgid or sticky bit also
            // fails the comparison.
            if ((copied.st_mode & 07777) != 0640 || copied.st_mtim.tv_sec != 1234567890 || copied.st_mtim.tv_nsec != 2)
                return ChildProcess::fail("mode or modification time not carried over");
            if (TestDir::readFile(target) != contents)
                return ChildProcess::fail("the copy's bytes differ");
            UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
            // Only the cloning rows must show a shared extent.
            if (!noCow && !sharesExtents(fd.get()))
                return ChildProcess::fail("the copy was not cloned");
            return ChildProcess::pass();
        }));
    }
};

QTEST_GUILESS_MAIN(TestFileCopierClone)
#include "tst_filecopier_clone.moc"
