// Times a numbered copy run against coreutils cp and against a floor on the
// same files, in the same run and on the same file system, and prints the
// ratios run / cp and run / floor. The floor is the least a copy that never
// overwrites must do: open the source, make an unnamed file in the
// destination, copy_file_range into it, link it under its name.

#include "bench/DataSet.h"
#include "copy/NumberedCopyRun.h"
#include "platform/DriveTable.h"
#include "tests/support/TestDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int repetitions = 11;

void syncFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// The measured call of the run: one numbered copy run of every source.
void copyRun(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    // The window's way: the copies on the run's thread, this one waiting.
    const platform::FolderPath target(destination);
    NumberedCopyRun run("1", platform::FolderPath(source), names, target, "Copy", ".jpg");
    run.SetDestinationDrive(platform::DriveTable::read("/").driveOf(target));
    run.Start();
    run.Wait();
}

double runOurs(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    const auto start = Clock::now();
    copyRun(source, names, destination);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runCp(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    std::vector<std::string> args{"cp", "-n", "--preserve=mode,timestamps"};
    for (const auto& name : names)
        args.push_back(source + "/" + name);
    args.push_back(destination);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start cp");
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cp failed");
    return seconds;
}

// The floor: nothing checked, nothing carried over, errors only counted.
double runFloor(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    const auto start = Clock::now();
    const int folder = ::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int failures = folder < 0 ? 1 : 0;
    char name[32];
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::snprintf(name, sizeof name, "Copy%05zu.jpg", i + 1);
        const int from = ::open((source + "/" + names[i]).c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        ssize_t moved = 0;
        while ((moved = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0)) > 0) { }
        if (moved < 0 || ::linkat(to, "", folder, name, AT_EMPTY_PATH) != 0)
            ++failures;
        ::close(to);
        ::close(from);
    }
    ::close(folder);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failures != 0)
        throw std::runtime_error("the floor's copies failed");
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measure(const std::string& root, const char* volume, const DataSet& set)
{
    const std::string source = root + "/source";
    std::filesystem::create_directory(source);
    const auto names = set.makeSources(source);
    syncFileSystem(source);

    using Side = double (*)(const std::string&, const std::vector<std::string>&, const std::string&);
    const Side sides[] = {runOurs, runCp, runFloor};
    std::vector<double> times[3];
    // Rotate which side goes first, and settle the disk between runs, so no
    // side pays for another's writeback; round 0 only warms the caches.
    for (int round = 0; round <= repetitions; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (turn + round) % 3;
            const std::string destination = root + "/destination";
            std::filesystem::create_directory(destination);
            const double seconds = sides[side](source, names, destination);
            if (round > 0)
                times[side].push_back(seconds);
            if (std::distance(std::filesystem::directory_iterator(destination), std::filesystem::directory_iterator())
                != set.files)
                throw std::runtime_error("a copy is missing");
            syncFileSystem(destination);
            std::filesystem::remove_all(destination);
            syncFileSystem(source);
        }
    }
    std::filesystem::remove_all(source);
    const double ours = median(times[0]);
    const double cp = median(times[1]);
    const double floor = median(times[2]);
    std::printf("%-6s %-14s run %8.4f s  cp %8.4f s  floor %8.4f s   run/cp %.3f   run/floor %.3f\n", volume, set.label,
                ours, cp, floor, ours / cp, ours / floor);
}

// A tmpfs of the bench's own, in a private mount namespace where that is
// allowed, else /dev/shm; an empty text when neither is there.
std::string tmpfsFolder(const TestDir& dir)
{
    const std::string folder = dir.makeFolder("tmpfs");
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2g") == 0)
        return folder;
    struct statfs volume { };
    if (::statfs("/dev/shm", &volume) == 0 && volume.f_type == TMPFS_MAGIC) {
        char path[] = "/dev/shm/bench_copy-XXXXXX";
        if (::mkdtemp(path) != nullptr)
            return path;
    }
    return {};
}

const char* volumeName(const std::string& folder)
{
    struct statfs volume { };
    if (::statfs(folder.c_str(), &volume) != 0)
        return "?";
    switch (volume.f_type) {
    case TMPFS_MAGIC:
        return "tmpfs";
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case XFS_SUPER_MAGIC:
        return "xfs";
    default:
        return "other";
    }
}

} // namespace

int main()
{
    std::printf("numbered copy run against cp -n --preserve=mode,timestamps and against the floor, "
                "median of %d runs each\n",
                repetitions);
    const DataSet sets[] = {{"3000 x 64 KiB", 3000, 64 * 1024}, {"60 x 8 MiB", 60, 8 * 1024 * 1024}};
    const TestDir dir;
    const std::string tmpfs = tmpfsFolder(dir);
    if (tmpfs.empty())
        std::printf("tmpfs  skipped: neither a private tmpfs nor /dev/shm\n");
    std::vector<std::string> roots{dir.path()};
    if (!tmpfs.empty())
        roots.insert(roots.begin(), tmpfs);
    for (const auto& root : roots) {
        for (const auto& set : sets)
            measure(root, volumeName(root), set);
    }
    if (tmpfs.starts_with("/dev/shm/"))
        std::filesystem::remove_all(tmpfs);
    else if (!tmpfs.empty())
        ::umount2(tmpfs.c_str(), MNT_DETACH);
    return 0;
}
