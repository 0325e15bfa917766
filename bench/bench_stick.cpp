// Times a numbered copy run onto a slow removable disk (an ext4 image on a loop
// device over a FUSE folder that writes at a set rate), which proves every
// copy by reading it back from the medium, against what a careful person runs
// on the same files and the same disk: cp, sync, then cmp of every copy with
// its source once the copies are out of the page cache. Rounds alternate; the
// medians are compared, and cp with sync alone is reported too. It also prints
// how the run's progress moved: the time from its last step of copied data to
// the run's end, and its largest single step, as a share of the whole. Needs
// root for the mounts; everything happens in a mount namespace of its own.

#include "copy/NumberedCopyRun.h"
#include "platform/ContentHash.h"
#include "platform/DriveTable.h"
#include "platform/ReadBack.h"
#include "tests/support/SlowDisk.h"
#include "tests/support/TestDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double mediumRate = 10e6;
constexpr int rounds = 3;

struct RunFigures {
    double seconds = 0;
    double lastStepToEnd = 0;
    double largestStep = 0;
};

std::vector<std::string> makeSources(const std::string& folder)
{
    std::vector<std::string> names;
    std::mt19937 random(7);
    for (int i = 0; i < 64; ++i) {
        // Four big files among many small ones, as a camera card holds photos and films.
        const std::size_t size = i % 16 == 0 ? std::size_t(8) << 20 : std::size_t(384) << 10;
        std::vector<char> data(size);
        for (auto& byte : data)
            byte = static_cast<char>(random());
        names.push_back("IMG_" + std::to_string(i) + ".jpg");
        std::ofstream(folder + "/" + names.back(), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return names;
}

// Empties the copies' folder and lets the medium catch up at full speed, so
// that each round starts with nothing under way.
void clear(const SlowDisk& disk, const std::string& folder)
{
    disk.setRate(0);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    SlowDisk::flush(folder);
    disk.setRate(mediumRate);
}

// The run onto the stick as the drive table gives it, which proves its
// copies; or, without the drive (proving off), the same run that only sends
// its data on to the medium and flushes at the end: what the proof costs, and
// so the most that reading back beside the writing could win.
RunFigures runOurs(const std::string& source, const std::vector<std::string>& names, const std::string& destination,
                   const platform::Drive* drive)
{
    NumberedCopyRun run("1", platform::FolderPath(source), names, platform::FolderPath(destination), "Copy", ".jpg");
    if (drive != nullptr)
        run.SetDestinationDrive(*drive);
    else
        run.SetFlushAtEnd(true);
    run.SetRecordFolder({});
    RunFigures figures;
    const auto start = Clock::now();
    auto lastStep = start;
    double shown = 0;
    std::uint64_t copied = 0;
    run.Start();
    while (!run.Ended()) {
        const NumberedCopyRun::Progress progress = run.CurrentProgress();
        const double fraction = progress.Fraction();
        figures.largestStep = std::max(figures.largestStep, fraction - shown);
        shown = fraction;
        if (progress.copiedBytes != copied) {
            copied = progress.copiedBytes;
            lastStep = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.Wait();
    const auto end = Clock::now();
    if (!run.Outcome().Complete() || !run.Outcome().writtenOut)
        throw std::runtime_error("the run onto the slow disk did not copy everything");
    figures.seconds = std::chrono::duration<double>(end - start).count();
    figures.lastStepToEnd = std::chrono::duration<double>(end - lastStep).count();
    return figures;
}

// Reads every copy in folder back from the medium as the proof does, and
// nothing else: what the medium takes to give the copies back, which reading
// back beside the writing could at best hide.
double readBackAlone(const std::string& folder)
{
    platform::ReadBack readBack({});
    platform::ContentHash hash;
    const auto start = Clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || readBack.read(fd, hash).failed())
            throw std::runtime_error("cannot read " + entry.path().string() + " back");
        ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ReferenceFigures {
    double cpSync = 0;
    double cpSyncCmp = 0;
};

// Drops the copy's pages from the page cache, as dropping the caches would,
// without touching the rest of the machine's cache: written out, they are
// clean and go.
void dropFromCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        throw std::runtime_error("cannot drop " + path + " from the page cache");
    ::close(fd);
}

ReferenceFigures runReference(const std::string& source, const std::vector<std::string>& names,
                              const std::string& destination)
{
    std::vector<std::string> cp{"cp", "-n", "--preserve=mode,timestamps"};
    for (const auto& name : names)
        cp.push_back(source + "/" + name);
    cp.push_back(destination);
    ReferenceFigures figures;
    const auto start = Clock::now();
    if (!ScratchVolume::run(cp) || !ScratchVolume::run({"sync", "-f", destination}))
        throw std::runtime_error("cp or sync failed");
    figures.cpSync = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& name : names)
        dropFromCache(destination + "/" + name);
    for (const auto& name : names) {
        if (!ScratchVolume::run({"cmp", source + "/" + name, destination + "/" + name}))
            throw std::runtime_error("cmp found a copy that differs");
    }
    figures.cpSyncCmp = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "bench_stick: needs root for a mount namespace of its own: %s\n", std::strerror(errno));
        return 1;
    }
    try {
        const TestDir dir;
        SlowDisk disk;
        const std::string stick = dir.makeFolder("stick");
        if (const auto refused = disk.mount(dir.makeFolder("work"), stick, "STICK", off_t(512) << 20); !refused.empty())
            throw std::runtime_error(refused);
        const std::string source = dir.makeFolder("source");
        const std::vector<std::string> names = makeSources(source);
        double total = 0;
        for (const auto& name : names)
            total += static_cast<double>(std::filesystem::file_size(source + "/" + name));
        const TestDir root;
        const platform::Drive drive = disk.driveTable(root, true).mountOf(platform::FolderPath(stick));
        const std::string destination = stick + "/copies";

        std::vector<double> ours, unproven, readAlone, cp, cpCmp, lastSteps, largestSteps;
        for (int round = 0; round < rounds; ++round) {
            clear(disk, destination);
            unproven.push_back(runOurs(source, names, destination, nullptr).seconds);
            clear(disk, destination);
            const RunFigures figures = runOurs(source, names, destination, &drive);
            ours.push_back(figures.seconds);
            lastSteps.push_back(figures.lastStepToEnd);
            largestSteps.push_back(figures.largestStep);
            readAlone.push_back(readBackAlone(destination));
            clear(disk, destination);
            const ReferenceFigures reference = runReference(source, names, destination);
            cp.push_back(reference.cpSync);
            cpCmp.push_back(reference.cpSyncCmp);
        }
        disk.setRate(0);
        std::printf("slow removable disk, %.0f MB/s, %zu files, median of %d\n", mediumRate / 1e6, names.size(),
                    rounds);
        std::printf("  proven run %.2f s, cp + sync + cmp %.2f s, run / (cp + sync + cmp) %.3f\n", median(ours),
                    median(cpCmp), median(ours) / median(cpCmp));
        std::printf("  cp + sync %.2f s, run / (cp + sync) %.3f\n", median(cp), median(ours) / median(cp));
        std::printf("  the same run unproven %.2f s: the proof costs %.2f s (%.1f %%)\n", median(unproven),
                    median(ours) - median(unproven), 100 * (median(ours) / median(unproven) - 1));
        std::printf("  reading every copy back from the medium alone %.2f s\n", median(readAlone));
        std::printf(
            "  last step of copied data to the end %.2f s, largest step %.1f %% of the bar (%.1f MiB of %.1f)\n",
            median(lastSteps), 100 * median(largestSteps), median(largestSteps) * total / (1 << 20),
            total / double(1 << 20));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_stick: %s\n", error.what());
        return 1;
    }
    return 0;
}
