// Builds the real window in-process, offscreen, and reports where start-up
// spends its time and how often the logo was decoded over several repaints.
// Then it times runs through the window (a click on the button, as
// Image3Click takes it) against a bare loop of safe copies on the same files,
// and against the floor, a loop of the bare system calls any safe copy makes,
// in the same process and on the same tmpfs, and prints the ratios. With
// --scale: 100,000 small files on tmpfs and on an ext4 loop against cp and
// the floor; with --memory: what six such runs keep resident.

#include "bench/DataSet.h"
#include "app/TForm1.h"
#include "copy/MakeCopyName.h"
#include "copy/NumberedCopyRun.h"
#include "framework/TApplication.h"
#include "framework/TJPEGImage.h"
#include "platform/FileCopier.h"
#include "platform/FolderPath.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A tmpfs of the bench's own in a private mount namespace where that is
// allowed (before any thread exists), else a folder in /dev/shm; an empty
// text when neither is there.
std::string tmpfsFolder()
{
    char path[] = "/tmp/bench_window-XXXXXX";
    if (::mkdtemp(path) != nullptr && ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount("tmpfs", path, "tmpfs", 0, "size=3g") == 0)
        return path;
    struct statfs volume { };
    char shm[] = "/dev/shm/bench_window-XXXXXX";
    if (::statfs("/dev/shm", &volume) == 0 && volume.f_type == TMPFS_MAGIC && ::mkdtemp(shm) != nullptr)
        return shm;
    return {};
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reference: the safe copies alone, one after another on this thread.
double bareLoop(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    const auto start = Clock::now();
    platform::FileCopier copier{platform::FolderPath(destination)};
    const platform::FolderPath from(source);
    std::string prefix;
    std::int32_t number = 1;
    for (const std::string& name : names) {
        CopyName copy = MakeCopyName("Copy", number++, ".jpg", prefix);
        if (copier.copy(from.join(name), copy.name).failed())
            throw std::runtime_error("a bare copy failed");
        prefix = std::move(copy.prefix);
    }
    return since(start);
}

// The floor: per file only the calls any safe copy makes (open the source in
// its folder, fstat it, an unnamed file, copy_file_range, fchmod, futimens,
// linkat, two closes), with nothing checked or told beyond their results.
double floorLoop(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    const auto start = Clock::now();
    const int from = ::open(source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int into = ::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string prefix;
    std::int32_t number = 1;
    for (const std::string& name : names) {
        CopyName copy = MakeCopyName("Copy", number++, ".jpg", prefix);
        const int in = ::openat(from, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
        struct stat status { };
        if (in < 0 || ::fstat(in, &status) != 0)
            throw std::runtime_error("the floor cannot read a source");
        const int out = ::openat(into, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, status.st_mode & 0777);
        if (out < 0)
            throw std::runtime_error("the floor cannot make an unnamed file");
        for (off_t left = status.st_size; left > 0;) {
            const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
            if (moved <= 0)
                throw std::runtime_error("the floor cannot move the data");
            left -= moved;
        }
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::fchmod(out, status.st_mode & 0777) != 0 || ::futimens(out, times) != 0
            || ::linkat(out, "", into, copy.name.c_str(), AT_EMPTY_PATH) != 0)
            throw std::runtime_error("the floor cannot finish a copy");
        ::close(out);
        ::close(in);
        prefix = std::move(copy.prefix);
    }
    ::close(from);
    ::close(into);
    return since(start);
}

// The copy core alone: a numbered copy run on its thread, this one waiting.
double coreRun(const std::string& source, const std::vector<std::string>& names, const std::string& destination)
{
    const auto start = Clock::now();
    NumberedCopyRun run("1", platform::FolderPath(source), names, platform::FolderPath(destination), "Copy", ".jpg");
    run.Start();
    run.Wait();
    return since(start);
}

// The window's way: the file list shows the sources, the click runs the
// copies and returns once the window has taken in their outcome.
double windowRun(const std::string&, const std::vector<std::string>&, const std::string&)
{
    const auto start = Clock::now();
    Form1->Image3Click(Form1->Image3);
    return since(start);
}

// The processor time of the whole process so far, every thread's included.
double processorSeconds()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measureWindowPath(const std::string& root, const DataSet& set, int rounds)
{
    const std::string source = root + "/source";
    const std::string destination = root + "/destination";
    std::filesystem::create_directory(source);
    std::filesystem::create_directory(destination);
    const auto names = set.makeSources(source);

    Form1->Edit2->SetText("1");
    Form1->Edit3->SetText("Copy");
    Form1->Edit1->SetText(".jpg");
    Form1->DirectoryListBox1->SetDirectory(platform::FolderPath(source));
    Form1->DirectoryListBox2->SetDirectory(platform::FolderPath(destination));
    if (Form1->FileListBox1->Items().size() != static_cast<std::size_t>(set.files))
        throw std::runtime_error("the window does not list the sources");

    using Side = double (*)(const std::string&, const std::vector<std::string>&, const std::string&);
    const Side sides[] = {windowRun, bareLoop, coreRun, floorLoop};
    constexpr int sideCount = 4;
    std::vector<double> windowRatios;
    std::vector<double> coreRatios;
    std::vector<double> floorRatios;
    std::vector<double> bareFloorRatios;
    std::vector<double> windowProcessorRatios;
    // Round 0 only warms the caches; the side that goes first rotates. Each
    // round's sides run back to back, so a ratio within one round is little
    // moved by what else the machine does meanwhile.
    for (int round = 0; round <= rounds; ++round) {
        double times[sideCount] = {};
        double processor[sideCount] = {};
        for (int turn = 0; turn < sideCount; ++turn) {
            const int side = (turn + round) % sideCount;
            const double before = processorSeconds();
            times[side] = sides[side](source, names, destination);
            processor[side] = processorSeconds() - before;
            std::size_t count = 0;
            for (const auto& entry : std::filesystem::directory_iterator(destination)) {
                std::filesystem::remove(entry.path());
                ++count;
            }
            if (count != static_cast<std::size_t>(set.files))
                throw std::runtime_error("a copy is missing");
            // The destination's list is read anew, as after any run, so that
            // every click starts from the same window.
            Form1->FileListBox2->Update();
        }
        if (round > 0) {
            windowRatios.push_back(times[0] / times[1]);
            coreRatios.push_back(times[2] / times[1]);
            floorRatios.push_back(times[0] / times[3]);
            bareFloorRatios.push_back(times[1] / times[3]);
            windowProcessorRatios.push_back(processor[0] / processor[1]);
        }
    }
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(destination);
    std::printf("tmpfs  %-14s window/floor %.3f   bare/floor %.3f   window/bare %.3f   core run/bare %.3f   "
                "window/bare in processor time %.3f\n",
                set.label, median(floorRatios), median(bareFloorRatios), median(windowRatios), median(coreRatios),
                median(windowProcessorRatios));
}

// Runs a command to its end; whether it succeeded.
bool runCommand(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// coreutils cp of the whole source folder into the destination, as a person
// would copy a card's folder, keeping modes and times and replacing nothing.
double cpFolder(const std::string& source, const std::vector<std::string>&, const std::string& destination)
{
    const auto start = Clock::now();
    if (!runCommand({"cp", "-rn", "--preserve=mode,timestamps", source + "/.", destination}))
        throw std::runtime_error("cp failed");
    return since(start);
}

// Many small files through the window, on tmpfs and on an ext4 loop, against
// cp and the floor: medians of five rounds, the sides taking turns first.
void measureScale(const std::string& root, const DataSet& set)
{
    std::vector<std::pair<std::string, std::string>> volumes{{"tmpfs", root}};
    const std::string ext4 = root + "/ext4";
    std::filesystem::create_directory(ext4);
    if (runCommand({"mkfs.ext4", "-q", "-F", "-N", "400000", root + "/ext4.img", "2G"})
        && runCommand({"mount", "-o", "loop", root + "/ext4.img", ext4}))
        volumes.emplace_back("ext4", ext4);
    else
        std::printf("ext4   skipped: no ext4 loop here\n");
    Form1->Edit2->SetText("1");
    Form1->Edit3->SetText("Copy");
    Form1->Edit1->SetText(".jpg");
    for (const auto& [label, folder] : volumes) {
        // Source and destination on the same volume, as copy_file_range wants.
        const std::string source = folder + "/source";
        const std::string destination = folder + "/destination";
        std::filesystem::create_directory(source);
        std::filesystem::create_directory(destination);
        const auto names = set.makeSources(source);
        Form1->DirectoryListBox1->SetDirectory(platform::FolderPath(source));
        Form1->DirectoryListBox2->SetDirectory(platform::FolderPath(destination));
        using Side = double (*)(const std::string&, const std::vector<std::string>&, const std::string&);
        const Side sides[] = {windowRun, cpFolder, floorLoop};
        std::vector<double> times[3];
        std::vector<double> cpRatios;
        std::vector<double> floorRatios;
        // The processor time each side spent, every thread's included: what
        // a loaded machine's waits do not move.
        std::vector<double> processorRatios;
        for (int round = 0; round < 5; ++round) {
            double processor[3] = {};
            for (int turn = 0; turn < 3; ++turn) {
                const int side = (turn + round) % 3;
                const double before = processorSeconds();
                times[side].push_back(sides[side](source, names, destination));
                processor[side] = processorSeconds() - before;
                // Emptied, not made anew: the folder list holds its identity.
                std::size_t count = 0;
                for (const auto& entry : std::filesystem::directory_iterator(destination)) {
                    std::filesystem::remove(entry.path());
                    ++count;
                }
                if (count != names.size())
                    throw std::runtime_error("a copy is missing");
                runCommand({"sync", "-f", destination});
                Form1->FileListBox2->Update();
            }
            // A round's sides run back to back: their ratio is little moved
            // by what the machine does from one round to the next.
            cpRatios.push_back(times[0].back() / times[1].back());
            floorRatios.push_back(times[0].back() / times[2].back());
            processorRatios.push_back(processor[0] / processor[2]);
        }
        std::printf("%-6s %-14s window %.3f s  cp %.3f s  floor %.3f s   window/cp %.3f   window/floor %.3f "
                    "(medians of the rounds' ratios)   window/floor in processor time %.3f\n",
                    label.c_str(), set.label, median(times[0]), median(times[1]), median(times[2]), median(cpRatios),
                    median(floorRatios), median(processorRatios));
        std::fflush(stdout);
        std::filesystem::remove_all(source);
        std::filesystem::remove_all(destination);
    }
    if (volumes.size() > 1)
        ::umount2(ext4.c_str(), MNT_DETACH);
}

// The process's resident memory now, in KiB.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// What runs through the window keep of memory: six runs of set, each into an
// emptied destination, and the resident size after each.
void measureMemory(const std::string& root, const DataSet& set)
{
    const std::string source = root + "/source";
    const std::string destination = root + "/destination";
    std::filesystem::create_directory(source);
    std::filesystem::create_directory(destination);
    set.makeSources(source);
    Form1->Edit2->SetText("1");
    Form1->Edit3->SetText("Copy");
    Form1->Edit1->SetText(".jpg");
    Form1->DirectoryListBox1->SetDirectory(platform::FolderPath(source));
    Form1->DirectoryListBox2->SetDirectory(platform::FolderPath(destination));
    std::printf("memory, %s through the window: %ld KiB resident before the runs; after each:", set.label,
                residentKiB());
    for (int run = 0; run < 6; ++run) {
        windowRun(source, {}, destination);
        std::printf(" %ld", residentKiB());
        std::fflush(stdout);
        for (const auto& entry : std::filesystem::directory_iterator(destination))
            std::filesystem::remove(entry.path());
        Form1->FileListBox2->Update();
    }
    std::printf(" KiB\n");
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(destination);
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt starts any thread: a mount namespace is for one thread only.
    const std::string tmpfs = tmpfsFolder();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer clock;
    clock.start();
    TApplication application(argc, argv);
    const double applicationReady = double(clock.nsecsElapsed()) / 1e6;

    Application->CreateForm(Form1);
    const double formCreated = double(clock.nsecsElapsed()) / 1e6;

    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;
    const double shown = double(clock.nsecsElapsed()) / 1e6;
    for (int i = 0; i < 5; ++i)
        Form1->grab();

    std::printf("application object %.1f ms, window created %.1f ms, shown %.1f ms\n", applicationReady, formCreated,
                shown);
    std::printf("logo decodes after 6 paints: %d (must be 1)\n", TJPEGImage::DecodeCount());
    if (TJPEGImage::DecodeCount() != 1)
        return 1;

    if (tmpfs.empty()) {
        std::printf("window path skipped: neither a private tmpfs nor /dev/shm\n");
        return 0;
    }
    const char* roundsVariable = std::getenv("BENCH_ROUNDS");
    const int rounds = roundsVariable != nullptr ? std::max(1, std::atoi(roundsVariable)) : 7;
    std::printf("runs through the window, and the copy core's run alone, against a bare loop of safe copies: "
                "median of %d rounds' ratios\n",
                rounds);
    if (argc > 1 && std::string_view(argv[1]) == "--memory") {
        measureMemory(tmpfs, {"100000 x 4 KiB", 100000, 4 * 1024});
    } else if (argc > 1 && std::string_view(argv[1]) == "--scale") {
        measureScale(tmpfs, {"100000 x 4 KiB", 100000, 4 * 1024});
    } else {
        const DataSet sets[] = {{"3000 x 64 KiB", 3000, 64 * 1024}, {"60 x 8 MiB", 60, 8 * 1024 * 1024}};
        for (const auto& set : sets)
            measureWindowPath(tmpfs, set, rounds);
    }
    if (tmpfs.starts_with("/dev/shm/"))
        std::filesystem::remove_all(tmpfs);
    else
        ::umount2(tmpfs.c_str(), MNT_DETACH);
    return 0;
}
