#include "copy/MakeCopyName.h"
#include "copy/NumberedCopyRun.h"
#include "platform/FileCopier.h"
#include "platform/RecoveryRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestDir.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FolderPath;
using platform::RecoveryRecord;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(ScratchVolume::Kind)

namespace {

const std::string collection = "Kill";
const std::string extension = ".Jpg";
// A kill meets large and small files, and ends that are no multiple of a
// cluster. The kernel's file systems take them eight times as large, so that
// their runs, too, last long enough to be cut anywhere.
constexpr std::size_t sizes[]
    = {std::size_t(768) << 10, (std::size_t(40) << 10) + 7, std::size_t(1) << 20, (std::size_t(300) << 10) + 1};
constexpr int files = 4;
constexpr int killsPerFileSystem = 30;
constexpr int killsAfterNaming = 12;
// Anything this long that a source begins with is part of a copy, not a
// placeholder: the sources are random bytes.
constexpr std::size_t partOfACopy = 64;

std::string copyName(int number)
{
    return MakeCopyName(collection, number, extension, {}).name;
}

double millisecondsSince(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

// The seed of a row: TARVEK_KILL_SEED to run a failure again, else a new one.
quint32 seedOfRow()
{
    if (const char* given = std::getenv("TARVEK_KILL_SEED"); given != nullptr && given[0] != '\0')
        return quint32(std::strtoul(given, nullptr, 10));
    return QRandomGenerator::global()->generate();
}

// The bytes of a file, read in one go: the checks read every copy after
// every kill, also in the sanitizer tree.
std::string contentsOf(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status { };
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot read " + path);
    }
    text.resize(std::size_t(status.st_size));
    std::size_t done = 0;
    for (ssize_t got = 1; done < text.size() && got > 0; done += std::size_t(std::max<ssize_t>(got, 0)))
        got = ::read(fd, text.data() + done, text.size() - done);
    ::close(fd);
    text.resize(done);
    return text;
}

long long sizeOf(const std::string& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

void waitFor(pid_t child, int& status)
{
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
}

// What the clean-ups did wrong over one file system's kills; each count must
// stay 0. The first four are the ones the clean-up is judged by. An empty
// file under a copy name proves nothing and stays, but it takes the name:
// counted, and allowed only where placeholders claim copy names.
enum Fault {
    OthersRemoved,
    CompleteRemoved,
    HalfMadeLeft,
    TemporariesLeft,
    EmptyLeft,
    PartCopies,
    Strays,
    CopiesMissing,
    EntriesDropped,
    RecordsLeft,
    Faults
};
const char* const faultNames[Faults] = {"files not made by the program removed",
                                        "complete copies removed",
                                        "half-made files left under copy names",
                                        "hidden temporaries left",
                                        "empty files left under copy names",
                                        "parts of copies under copy names right after a kill",
                                        "other files left",
                                        "copies missing after a next run",
                                        "entries dropped while the disk was away",
                                        "records left"};

struct Tally {
    int counts[Faults] = {};
    // The first few of each kind, for the failure's message.
    std::vector<std::string> examples[Faults];

    void add(Fault fault, const std::string& what)
    {
        ++counts[fault];
        if (examples[fault].size() < 3)
            examples[fault].push_back(what);
    }
};

// The destination right after a kill.
struct Look {
    // Copy numbers whose name holds a whole copy of its source.
    std::set<int> whole;
    // Names that are neither the person's nor a whole copy.
    std::vector<std::string> leftovers;
    // The first copy number with no whole copy: the name the killed run was
    // making, or about to; 0 when every copy is whole.
    int pending = 0;
};

// What happens to the names in one folder, as inotify tells it: the points
// a run is most likely to be cut at with a file half-made or half-named.
class DestinationWatch {
public:
    explicit DestinationWatch(const std::string& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, folder.c_str(), mask) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~DestinationWatch() { ::close(m_fd); }
    DestinationWatch(const DestinationWatch&) = delete;
    DestinationWatch& operator=(const DestinationWatch&) = delete;

    // The events since the watch began, or since the last count.
    int count() const
    {
        int events = 0;
        while (read(events, 0) > 0) { }
        return events;
    }

    // Returns once events have come, or once ended says the run is over.
    void waitFor(int events, const std::function<bool()>& ended) const
    {
        for (int seen = 0; seen < events;) {
            if (read(seen, 20) == 0 && ended())
                return;
        }
    }

private:
    static constexpr std::uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;

    // Adds the events that came within timeout milliseconds to seen; returns how many.
    int read(int& seen, int timeout) const
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, timeout) != 1)
            return 0;
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        int events = 0;
        for (ssize_t at = 0; at < got; ++events)
            at += ssize_t(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(buffer + at)->len);
        seen += events;
        return events;
    }

    int m_fd;
};

// A stick (an image of one kind, mounted at a folder of the test's), the
// files a run copies onto it, the person's own files, and what the checks
// after each kill found. For a child with mounts of its own.
class KillBench {
public:
    KillBench(const TestDir& dir, ScratchVolume::Kind kind)
        : m_dir(dir)
        , m_kind(kind)
        , m_records(dir.path() + "/state")
        , m_mountPoint(dir.makeFolder("volume"))
        , m_folder(m_mountPoint + "/photos")
        , m_volume(std::make_unique<ScratchVolume>())
    {
        for (int i = 0; i < files; ++i) {
            m_names.push_back("photo" + std::to_string(i) + ".jpg");
            m_sources.push_back(TestDir::randomBytes(sizes[i] * (throughFuse() ? 1 : 8), unsigned(i + 1)));
            m_theirs.push_back(TestDir::randomBytes(sizes[i], unsigned(100 + i)));
            dir.makeFile("source/" + m_names.back(), m_sources.back());
        }
        m_source = FolderPath(dir.pathOf("source"));
    }

    // Makes the stick and mounts it, with the destination folder and the
    // person's files that stand beside the copies throughout. Returns why
    // that was refused, or an empty text.
    std::string setUp()
    {
        // The images lie in memory, so that the kills of one file system do
        // not wait for a disk the other tests write to.
        const std::string images = m_dir.makeFolder("images");
        if (::mount("tmpfs", images.c_str(), "tmpfs", 0, "size=1g") != 0)
            return "cannot mount a tmpfs for the images";
        if (std::string refused = m_volume->mount(m_kind, image(), m_mountPoint); !refused.empty())
            return refused;
        // Beside lost+found, which ext4 keeps at its root.
        std::filesystem::create_directory(m_folder);
        placeOwn(m_folder + "/notes.txt", "the person's own notes");
        placeOwn(m_folder + "/" + copyName(files + 1), m_theirs[0]);
        return {};
    }

    // One run of the whole list from nothing, not killed: how long a run
    // takes here, which spreads the kills over it.
    double timeOneRun(int& events)
    {
        const DestinationWatch watch(m_folder);
        const auto began = Clock::now();
        nextRun();
        const double milliseconds = millisecondsSince(began);
        events = watch.count();
        for (int i = 0; i < files; ++i) {
            if (!holdsWholeCopy(i + 1))
                m_tally.add(CopiesMissing, "the first run did not make " + copyName(i + 1));
        }
        clearDestination();
        return milliseconds;
    }

    // Runs the whole list in a process of its own and kills it with SIGKILL
    // after delay, wherever it is then, or at once when the destination has
    // seen atEvent names made, moved in, closed or removed (0: by the delay
    // alone). Before it the destination holds the person's files alone.
    void runAndKill(std::chrono::microseconds delay, int atEvent)
    {
        clearDestination();
        const DestinationWatch watch(m_folder);
        const pid_t child = ::fork();
        if (child == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(quiet, STDERR_FILENO);
            NumberedCopyRun run("1", m_source, m_names, FolderPath(m_folder), collection, extension);
            run.SetRecordFolder(m_records);
            run.Start();
            run.Wait();
            ::_exit(0);
        }
        if (child == -1)
            throw std::runtime_error("cannot fork the run to kill");
        int status = 0;
        if (atEvent == 0)
            std::this_thread::sleep_for(delay);
        else
            watch.waitFor(atEvent, [&] { return ::waitpid(child, &status, WNOHANG) == child; });
        ::kill(child, SIGKILL);
        waitFor(child, status);
    }

    // Copies the list with a copier of a process of its own that is killed
    // with SIGKILL once the named-th copy stands complete under its name,
    // before its entry is cleared. Returns what went wrong, or an empty text.
    std::string copyAndKillAfterNaming(int named)
    {
        clearDestination();
        const pid_t child = ::fork();
        if (child == 0) {
            RecoveryRecord record(m_records);
            platform::FileCopier::Options options;
            int copies = 0;
            options.afterNaming = [&] {
                if (++copies == named)
                    ::raise(SIGKILL);
            };
            platform::FileCopier copier(platform::CopyDestination(FolderPath(m_folder)), {.record = &record}, options);
            for (int i = 0; i < files; ++i)
                (void)copier.copy(m_source.join(m_names[i]), copyName(i + 1));
            ::_exit(4);
        }
        if (child == -1)
            return "cannot fork the copier to kill";
        int status = 0;
        waitFor(child, status);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
            return "the copier was not killed in its afterNaming hook";
        return {};
    }

    // What the kill left, and whether a copy name holds part of a copy.
    Look look()
    {
        Look found;
        for (const std::string& name : TestDir::namesIn(m_folder)) {
            if (m_own.count(m_folder + "/" + name) != 0)
                continue;
            const int number = copyNumberOf(name);
            if (number != 0 && holdsWholeCopy(number)) {
                found.whole.insert(number);
                continue;
            }
            found.leftovers.push_back(name);
            if (number != 0) {
                const std::string text = contentsOf(m_folder + "/" + name);
                if (text.size() >= partOfACopy && m_sources[number - 1].starts_with(text))
                    m_tally.add(PartCopies,
                                "part of a copy under its name after a kill: " + name + ", "
                                    + std::to_string(text.size()) + " bytes");
            }
        }
        for (int number = 1; number <= files && found.pending == 0; ++number) {
            if (found.whole.count(number) == 0)
                found.pending = number;
        }
        if (!found.leftovers.empty())
            ++m_leftSomething;
        if (!found.whole.empty() && found.pending != 0)
            ++m_midRun;
        return found;
    }

    // (a) The next start and then a next run, or the next run alone, which
    // settles the entries of its destination folder first.
    void nextStartAndRun(const Look& before, bool start)
    {
        if (start) {
            (void)RecoveryRecord::removeUnfinished(m_records);
            checkSettled(before, "after the next start");
        }
        nextRun();
        checkSettled(before, start ? "after the next start and run" : "after the next run");
        for (int number = 1; number <= files; ++number) {
            if (!holdsWholeCopy(number))
                m_tally.add(CopiesMissing, "no whole copy under " + copyName(number) + " after a next run");
        }
    }

    // (b) The stick pulled and put in again under another device number,
    // something else having taken its number meanwhile; then the next start.
    // Returns what kept the device number from changing, or an empty text.
    std::string remountElsewhereThenStart(const Look& before)
    {
        if (std::string refused = remountElsewhere(); !refused.empty())
            return refused;
        (void)RecoveryRecord::removeUnfinished(m_records);
        checkSettled(before, "after a remount under another device number");
        return {};
    }

    // (c) A start without the stick, with the person's files at the same
    // paths on the disk below the mount point: nothing is removed, and what
    // the kill left stays listed. Then the stick again, and the next start.
    std::string startWithoutThenWith(const Look& before)
    {
        m_volume->unmount();
        std::filesystem::create_directory(m_folder);
        std::map<std::string, std::string> below;
        for (int number = 1; number <= files; ++number)
            below[m_folder + "/" + copyName(number)] = m_theirs[number % files];
        below[m_folder + "/notes.txt"] = "the person's notes on the disk below";
        for (const auto& [path, contents] : below)
            TestDir::writeFile(path, contents);
        (void)RecoveryRecord::removeUnfinished(m_records);
        checkOwn(below, "after a start without the stick");
        if (!before.leftovers.empty() && recordFolderEmpty())
            m_tally.add(EntriesDropped,
                        "the entry of " + before.leftovers.front() + " was dropped while its stick was away");
        std::filesystem::remove_all(m_folder);
        if (std::string refused = m_volume->attach(m_kind, image(), m_mountPoint); !refused.empty())
            return refused;
        (void)RecoveryRecord::removeUnfinished(m_records);
        checkSettled(before, "after a start without the stick, then with it");
        return {};
    }

    // (d) Another disk of the same kind at the same place, holding the
    // person's files at the copy names and at others; taken out and put in
    // again, then listed by a file manager (every entry read and looked at,
    // so that FUSE hands out its inode numbers, in the order of the looks);
    // the next start. Then the stick again, and a start. The other disk holds
    // as many other files, looked at first, as give the person's file at the
    // name the killed run left a file under the inode number that file had:
    // what looking in another order does on any mount.
    std::string otherDiskThenStart(const Look& before)
    {
        std::string listed;
        struct stat left { };
        for (const std::string& name : before.leftovers) {
            if (copyNumberOf(name) != 0 && ::lstat((m_folder + "/" + name).c_str(), &left) == 0) {
                listed = name;
                break;
            }
        }
        const dev_t stick = deviceOfStick();
        m_volume->unmount();
        const std::string other = m_dir.path() + "/images/other.img";
        if (std::string refused = ScratchVolume::make(m_kind, other); !refused.empty())
            return refused;
        // The root is looked at as 1, photos as 2, and then each file in turn.
        const int fillers = listed.empty() ? 0 : std::clamp(int(left.st_ino) - 3, 0, 300);
        std::vector<std::pair<std::string, std::string>> theirs;
        for (int i = 0; i < fillers; ++i)
            theirs.emplace_back(m_folder + "/IMG_" + std::to_string(1000 + i) + ".JPG", "a photo " + std::to_string(i));
        if (!listed.empty())
            theirs.emplace_back(m_folder + "/" + listed, m_theirs[copyNumberOf(listed) - 1]);
        for (int number = 1; number <= files; ++number) {
            if (copyName(number) != listed)
                theirs.emplace_back(m_folder + "/" + copyName(number), m_theirs[number - 1]);
        }
        theirs.emplace_back(m_folder + "/notes.txt", "another person's notes");
        theirs.emplace_back(m_mountPoint + "/readme.txt", "on the other disk's root");
        {
            ScratchVolume disk;
            if (std::string refused = disk.attach(m_kind, other, m_mountPoint); !refused.empty())
                return refused;
            std::filesystem::create_directory(m_folder);
            for (const auto& [path, contents] : theirs)
                TestDir::writeFile(path, contents);
            disk.unmount();
            if (std::string refused = disk.attach(m_kind, other, m_mountPoint); !refused.empty())
                return refused;
            listLikeAFileManager(m_mountPoint);
            struct stat now { };
            if (!listed.empty() && ::lstat((m_folder + "/" + listed).c_str(), &now) == 0 && now.st_dev == stick
                && now.st_ino == left.st_ino)
                ++m_sameNumbers;
            (void)RecoveryRecord::removeUnfinished(m_records);
            checkOwn({theirs.begin(), theirs.end()}, "after a start with another disk at the stick's place");
            disk.unmount();
        }
        if (std::string refused = m_volume->attach(m_kind, image(), m_mountPoint); !refused.empty())
            return refused;
        (void)RecoveryRecord::removeUnfinished(m_records);
        checkSettled(before, "after another disk, then the stick again");
        return {};
    }

    // (e) At the name the killed run was making, once what stood there is
    // gone, someone else's empty file, or a file another process is still
    // writing, slowly, all through the next start.
    std::string foreignFileThenStart(const Look& before, bool beingWritten)
    {
        if (before.pending == 0) {
            (void)RecoveryRecord::removeUnfinished(m_records);
            checkSettled(before, "after a kill past the last copy");
            return {};
        }
        const std::string path = m_folder + "/" + copyName(before.pending);
        std::filesystem::remove(path);
        if (!beingWritten) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return "cannot make someone else's empty file at " + path;
            ::close(fd);
            m_own[path] = std::string();
            (void)RecoveryRecord::removeUnfinished(m_records);
            checkSettled(before, "after someone else's empty file took a listed name");
            m_own.erase(path);
            return {};
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return "cannot make a pipe";
        constexpr int pieces = 20;
        const std::string piece(5000, 'w');
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(ends[0]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const char ready = fd >= 0 ? 'r' : 'x';
            if (::write(ends[1], &ready, 1) != 1 || fd < 0)
                ::_exit(2);
            for (int i = 0; i < pieces; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if (::write(fd, piece.data(), piece.size()) != ssize_t(piece.size()))
                    ::_exit(3);
            }
            ::_exit(::close(fd) == 0 ? 0 : 4);
        }
        ::close(ends[1]);
        char ready = 0;
        const ssize_t got = ::read(ends[0], &ready, 1);
        ::close(ends[0]);
        const auto began = Clock::now();
        (void)RecoveryRecord::removeUnfinished(m_records);
        const double cleanUp = millisecondsSince(began);
        int status = 0;
        waitFor(writer, status);
        if (got != 1 || ready != 'r' || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the other process could not write its file at " + path;
        if (cleanUp > pieces * 30)
            qInfo("the start took %.0f ms, longer than the other process wrote", cleanUp);
        std::string written;
        for (int i = 0; i < pieces; ++i)
            written += piece;
        m_own[path] = written;
        checkSettled(before, "after another process wrote at a listed name during the start");
        m_own.erase(path);
        return {};
    }

    // (f) After a kill in the copier's afterNaming hook: the next start, a
    // remount under another device number and then a start, or a next run.
    std::string afterNamingKill(int named, int scenario)
    {
        if (std::string failed = copyAndKillAfterNaming(named); !failed.empty())
            return failed;
        const Look before = look();
        for (int number = 1; number <= named; ++number) {
            if (before.whole.count(number) == 0)
                return "the hook ran before " + copyName(number) + " stood complete";
        }
        switch (scenario) {
        case 0:
            (void)RecoveryRecord::removeUnfinished(m_records);
            checkSettled(before, "after a kill past naming, then the next start");
            break;
        case 1:
            if (std::string refused = remountElsewhereThenStart(before); !refused.empty())
                return refused;
            break;
        default:
            nextStartAndRun(before, false);
            break;
        }
        recordsSettled();
        return {};
    }

    // Every record settled once the scenario is over, on a disk that states
    // its volume's id; through FUSE, where nothing tells one card from
    // another at the same place, a record with nothing left to remove is
    // kept for a later start. What is left is cleared, so that the next kill
    // starts from nothing.
    void recordsSettled()
    {
        if (recordFolderEmpty())
            return;
        if (throughFuse())
            ++m_recordsKept;
        else
            m_tally.add(RecordsLeft, "a record stayed: " + TestDir::listing(m_records));
        std::filesystem::remove_all(m_records);
    }

    // The kills and their scenarios, (a) to (e) in turn, from random points
    // of a run (seeded). How long a run lasts is learnt as the kills go, as
    // the machine's load changes it: a kill that came after the end shortens
    // the span the next is drawn from, one that came before the first file
    // was made lengthens it. Returns what kept a scenario from being made,
    // or an empty text.
    std::string killLoop(quint32 seed, int kills)
    {
        const auto began = Clock::now();
        int events = 0;
        const double firstRun = timeOneRun(events);
        double span = firstRun;
        QRandomGenerator random(seed);
        int scenarios[5] = {};
        int afterTheEnd = 0;
        int atEvents = 0;
        for (int kill = 0; kill < kills; ++kill) {
            const auto delay = std::chrono::microseconds(random.bounded(int(span * 1000) + 1));
            const int atEvent = random.bounded(2) == 0 ? 0 : 1 + random.bounded(std::max(events, 1));
            atEvents += atEvent != 0;
            runAndKill(delay, atEvent);
            const Look before = look();
            if (atEvent != 0) {
                afterTheEnd += before.pending == 0;
            } else if (before.pending == 0) {
                ++afterTheEnd;
                span = std::max(span * 0.75, 1.0);
            } else if (before.pending == 1 && before.leftovers.empty()) {
                span *= 1.15;
            }
            const int scenario = kill % 5;
            const int turn = scenarios[scenario]++;
            std::string refused;
            switch (scenario) {
            case 0:
                nextStartAndRun(before, turn % 2 == 0);
                break;
            case 1:
                refused = remountElsewhereThenStart(before);
                break;
            case 2:
                refused = startWithoutThenWith(before);
                break;
            case 3:
                refused = otherDiskThenStart(before);
                break;
            default:
                refused = foreignFileThenStart(before, turn % 2 == 1);
                break;
            }
            if (!refused.empty())
                return "kill " + std::to_string(kill + 1) + ": " + refused;
            recordsSettled();
        }
        qInfo("%s: %d kills, %d of them at a random one of the %d events a run makes in the destination, the others "
              "drawn from the first %.0f ms of a run at first and %.0f ms at last: %d between the first copy and the "
              "last, %d after the end, %d left something beside the copies, %d of %d with another disk met the "
              "numbers of the file left; %.1f s in all",
              ScratchVolume::name(m_kind), kills, atEvents, events, firstRun, span, m_midRun, afterTheEnd,
              m_leftSomething, m_sameNumbers, scenarios[3], millisecondsSince(began) / 1000);
        return {};
    }

    // What the counts came to, a line per file system; passes when all are 0
    // but one: where a placeholder claims the copy name, a kill between its
    // creation and its text leaves an empty file that nothing tells from
    // someone else's, so it stays, and takes its name from the next run.
    ChildVerdict verdict() const
    {
        std::string counts;
        std::string examples;
        for (int fault = 0; fault < Faults; ++fault) {
            counts += std::string(fault == 0 ? "" : ", ") + faultNames[fault] + " "
                + std::to_string(m_tally.counts[fault]);
            const int allowed = !throughFuse() ? 0
                : fault == EmptyLeft           ? m_tally.counts[EmptyLeft]
                : fault == CopiesMissing       ? m_tally.counts[EmptyLeft]
                                               : 0;
            if (m_tally.counts[fault] <= allowed)
                continue;
            for (const std::string& example : m_tally.examples[fault])
                examples += "\n  " + example;
        }
        qInfo("%s: %s; kills after which a record was kept for a later start %d", ScratchVolume::name(m_kind),
              counts.c_str(), m_recordsKept);
        if (examples.empty())
            return ChildProcess::pass();
        qInfo("%s, the first of each:%s", ScratchVolume::name(m_kind), examples.c_str());
        return ChildProcess::fail(std::string(ScratchVolume::name(m_kind)) + ": " + counts);
    }

private:
    bool throughFuse() const { return m_kind == ScratchVolume::ExfatFuse || m_kind == ScratchVolume::FatFuse; }

    std::string image() const { return m_dir.path() + "/images/volume.img"; }

    void placeOwn(const std::string& path, const std::string& contents)
    {
        TestDir::writeFile(path, contents);
        m_own[path] = contents;
    }

    int copyNumberOf(const std::string& name) const
    {
        for (int number = 1; number <= files; ++number) {
            if (name == copyName(number))
                return number;
        }
        return 0;
    }

    bool holdsWholeCopy(int number) const
    {
        const std::string path = m_folder + "/" + copyName(number);
        struct stat status { };
        return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && std::size_t(status.st_size) == m_sources[number - 1].size() && contentsOf(path) == m_sources[number - 1];
    }

    bool recordFolderEmpty() const
    {
        return !std::filesystem::exists(m_records) || std::filesystem::is_empty(m_records);
    }

    // The next run: the whole list again, from the same number, its lines
    // about the names already taken thrown away.
    void nextRun()
    {
        StderrCapture quiet(m_dir.path() + "/run-stderr");
        NumberedCopyRun run("1", m_source, m_names, FolderPath(m_folder), collection, extension);
        run.SetRecordFolder(m_records);
        run.Start();
        run.Wait();
    }

    // Removes what the last kill's checks left, the person's files apart.
    void clearDestination()
    {
        for (const std::string& name : TestDir::namesIn(m_folder)) {
            const std::string path = m_folder + "/" + name;
            if (m_own.count(path) == 0)
                std::filesystem::remove_all(path);
        }
    }

    void checkOwn(const std::map<std::string, std::string>& own, const std::string& when)
    {
        for (const auto& [path, contents] : own) {
            struct stat status { };
            const std::string shown = path.substr(m_mountPoint.size() + 1);
            if (::lstat(path.c_str(), &status) != 0)
                m_tally.add(OthersRemoved, "a file not made by the program was removed " + when + ": " + shown);
            else if (contentsOf(path) != contents)
                m_tally.add(OthersRemoved, "a file not made by the program was changed " + when + ": " + shown);
        }
    }

    // The person's files stand, the whole copies the kill left stand, and a
    // copy name holds nothing but a whole copy or the person's file.
    void checkSettled(const Look& before, const std::string& when)
    {
        checkOwn(m_own, when);
        for (const int number : before.whole) {
            if (!holdsWholeCopy(number))
                m_tally.add(CompleteRemoved, "a complete copy was removed " + when + ": " + copyName(number));
        }
        for (const std::string& name : TestDir::namesIn(m_folder)) {
            if (m_own.count(m_folder + "/" + name) != 0)
                continue;
            if (const int number = copyNumberOf(name); number != 0) {
                const long long size = sizeOf(m_folder + "/" + name);
                if (size == 0)
                    m_tally.add(EmptyLeft, "an empty file left " + when + ": " + name);
                else if (!holdsWholeCopy(number))
                    m_tally.add(HalfMadeLeft,
                                "a half-made file left " + when + ": " + name + ", " + std::to_string(size) + " bytes");
            } else if (name.starts_with(".tarvek-")) {
                m_tally.add(TemporariesLeft, "a hidden temporary left " + when + ": " + name);
            } else {
                m_tally.add(Strays, "a file of no copy left " + when + ": " + name);
            }
        }
    }

    dev_t deviceOfStick() const
    {
        struct stat status { };
        return ::stat(m_mountPoint.c_str(), &status) == 0 ? status.st_dev : 0;
    }

    // Unmounts the stick and mounts it again once a tmpfs and a loop device
    // have taken the numbers it had (FUSE, tmpfs and btrfs take the lowest
    // free anonymous number, ext4 and the exFAT server's block device the
    // loop device's); tries again while a number freed elsewhere meanwhile
    // gives it its old one back.
    std::string remountElsewhere()
    {
        const dev_t was = deviceOfStick();
        std::vector<std::unique_ptr<ScratchVolume>> spacers;
        std::vector<std::string> loops;
        std::string refused;
        for (int attempt = 0; attempt < 3 && refused.empty(); ++attempt) {
            m_volume->unmount();
            const std::string spacer = m_dir.makeFolder("spacer" + std::to_string(attempt));
            spacers.push_back(std::make_unique<ScratchVolume>());
            refused = spacers.back()->attach(ScratchVolume::Tmpfs, {}, spacer);
            const std::string loopImage = m_dir.path() + "/images/spacer" + std::to_string(attempt) + ".img";
            TestDir::writeFile(loopImage, std::string(1 << 20, '\0'));
            std::string loop;
            if (refused.empty() && ScratchVolume::run({"losetup", "--find", "--show", loopImage}, &loop)
                && !loop.empty())
                loops.push_back(loop);
            if (refused.empty())
                refused = m_volume->attach(m_kind, image(), m_mountPoint);
            if (refused.empty() && deviceOfStick() != was)
                break;
            // Under load other tests free numbers as fast as the spacers take
            // them; the remount is then checked all the same, under its old number.
            if (refused.empty() && attempt == 2)
                qInfo("the stick came back under its old device number three times");
        }
        for (const std::string& loop : loops)
            ScratchVolume::run({"losetup", "-d", loop});
        return refused;
    }

    static void listLikeAFileManager(const std::string& folder)
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            struct stat status { };
            (void)::lstat(entry.path().c_str(), &status);
            if (S_ISDIR(status.st_mode))
                listLikeAFileManager(entry.path().string());
        }
    }

    const TestDir& m_dir;
    ScratchVolume::Kind m_kind;
    std::string m_records;
    std::string m_mountPoint;
    std::string m_folder;
    std::unique_ptr<ScratchVolume> m_volume;
    FolderPath m_source;
    std::vector<std::string> m_names;
    std::vector<std::string> m_sources;
    // Photos of the person's, as large as the sources through FUSE.
    std::vector<std::string> m_theirs;
    // The person's files that stand throughout, by path, with their contents.
    std::map<std::string, std::string> m_own;
    int m_leftSomething = 0;
    // Kills that came between the first copy and the last.
    int m_midRun = 0;
    // Kills after which the other disk's file at the listed name had the
    // device and inode numbers of the file the killed run left there.
    int m_sameNumbers = 0;
    int m_recordsKept = 0;
    Tally m_tally;
};

} // namespace

// Runs killed with SIGKILL at random points on real file systems, and what
// happens to a stick after that: the next start and run, a remount under
// another device number, a start without the stick, another disk at its
// place, someone else's files at the names it was making. The clean-up
// removes only what the program provably made: no file of the person's goes,
// no complete copy goes, and no half-made file or hidden temporary stays.
class TestKillLoops : public QObject {
    Q_OBJECT

private slots:
    void killsLeaveOnlyWholeCopies_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::newRow("ext4") << ScratchVolume::Ext4;
        QTest::newRow("btrfs") << ScratchVolume::Btrfs;
        QTest::newRow("exFAT") << ScratchVolume::ExfatFuse;
        QTest::newRow("FAT") << ScratchVolume::FatFuse;
    }
    void killsLeaveOnlyWholeCopies()
    {
        QFETCH(ScratchVolume::Kind, kind);
        const TestDir dir;
        const quint32 seed = seedOfRow();
        qInfo("seed %u (TARVEK_KILL_SEED=%u draws the same kill points again)", seed, seed);
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            KillBench bench(dir, kind);
            if (const auto refused = bench.setUp(); !refused.empty())
                return ChildProcess::skip(refused);
            if (const auto refused = bench.killLoop(seed, killsPerFileSystem); !refused.empty())
                return ChildProcess::fail(refused);
            return bench.verdict();
        }));
    }

    // Killed once a copy stands complete under its name, before its entry is
    // cleared, as a power cut can leave it: FAT keeps its times to 2 s and
    // exFAT to 10 ms, so the copy's times are not the source's, and still it
    // is complete and stays.
    void killAfterNamingKeepsTheCopy_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::newRow("exFAT") << ScratchVolume::ExfatFuse;
        QTest::newRow("FAT") << ScratchVolume::FatFuse;
    }
    void killAfterNamingKeepsTheCopy()
    {
        QFETCH(ScratchVolume::Kind, kind);
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            KillBench bench(dir, kind);
            if (const auto refused = bench.setUp(); !refused.empty())
                return ChildProcess::skip(refused);
            const auto began = Clock::now();
            for (int kill = 0; kill < killsAfterNaming; ++kill) {
                if (const auto failed = bench.afterNamingKill(kill % files + 1, kill % 3); !failed.empty())
                    return ChildProcess::fail("kill " + std::to_string(kill + 1) + ": " + failed);
            }
            qInfo("%s: %d kills after naming, %.1f s", ScratchVolume::name(kind), killsAfterNaming,
                  millisecondsSince(began) / 1000);
            return bench.verdict();
        }));
    }
};

QTEST_GUILESS_MAIN(TestKillLoops)
#include "tst_killloops.moc"
