// Times a numbered copy run against coreutils cp on the same files, in the same
// run and on the same file system, and prints the ratio ours / cp.

#include "copy/NumberedCopyRun.h"
#include "platform/DriveTable.h"
#include "tests/support/TestDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int repetitions = 5;

struct DataSet {
    const char* label;
    int files;
    std::size_t bytes;
};

std::vector<std::string> makeSources(const TestDir& dir, const DataSet& set)
{
    std::vector<std::string> names;
    std::vector<char> data(set.bytes);
    std::mt19937 random(7);
    for (auto& byte : data)
        byte = static_cast<char>(random());
    for (int i = 0; i < set.files; ++i) {
        names.push_back("IMG_" + std::to_string(i) + ".jpg");
        data[0] = static_cast<char>(i);
        std::ofstream(dir.pathOf("source/" + names.back()), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return names;
}

void syncFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

double runCp(const std::string& source, const std::vector<std::string>& names,
             const std::string& destination)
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

double runOurs(const std::string& source, const std::vector<std::string>& names,
               const std::string& destination)
{
    const auto start = Clock::now();
    // The window's way: the copies on the run's thread, this one waiting.
    const platform::FolderPath target(destination);
    NumberedCopyRun run("1", platform::FolderPath(source), names, target, "Copy", ".jpg");
    run.SetDestinationDrive(platform::DriveTable::system().driveOf(target));
    run.Start();
    run.Wait();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measure(const DataSet& set)
{
    const TestDir dir;
    dir.makeFolder("source");
    const auto names = makeSources(dir, set);
    const std::string source = dir.pathOf("source");
    syncFileSystem(source);

    std::vector<double> ours;
    std::vector<double> cp;
    // Alternate which side goes first, and settle the disk between runs, so
    // neither side pays for the other's writeback.
    for (int round = 0; round <= repetitions; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const std::string destination = dir.makeFolder("destination");
            const double seconds = oursNow ? runOurs(source, names, destination)
                                           : runCp(source, names, destination);
            if (round > 0)
                (oursNow ? ours : cp).push_back(seconds);
            if (std::distance(std::filesystem::directory_iterator(destination),
                              std::filesystem::directory_iterator())
                != set.files)
                throw std::runtime_error("a copy is missing");
            syncFileSystem(destination);
            std::filesystem::remove_all(destination);
            syncFileSystem(source);
        }
    }
    const double oursTime = median(ours);
    const double cpTime = median(cp);
    std::printf("%-16s ours %8.4f s   cp %8.4f s   ratio ours/cp %.3f\n", set.label, oursTime, cpTime,
                oursTime / cpTime);
}

} // namespace

int main()
{
    std::printf("numbered copy against cp -n --preserve=mode,timestamps, median of %d runs each\n",
                repetitions);
    measure({"3000 x 64 KiB", 3000, 64 * 1024});
    measure({"60 x 8 MiB", 60, 8 * 1024 * 1024});
    return 0;
}
