#include "copy/NumberedCopyRun.h"
#include "platform/CopyObserver.h"
#include "platform/FileCopier.h"
#include "platform/RecoveryRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/StopAndWait.h"
#include "tests/support/KilledAtFirstPiece.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FileCopier;
using platform::FolderPath;
using platform::RecoveryRecord;
using Clock = std::chrono::steady_clock;

namespace {

// Well under the clean-up's deadline per disk (about 2 s): a run onto a
// healthy disk does not wait for it.
constexpr double runLimit = 1000;
// The deadline and as much again: a start gives a stalled disk up.
constexpr double startLimit = 4000;

// Copies source into destination as name, listed in a record in records, in
// a process of its own that is killed with SIGKILL once the first piece of
// data has landed. Returns what went wrong, or an empty text.
std::string killMidCopy(const std::string& source, const std::string& destination, const std::string& name,
                        const std::string& records, FileCopier::Options options = {})
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "cannot make a pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        RecoveryRecord record(records);
        KilledAtFirstPiece observer(ends[1]);
        FileCopier copier(platform::CopyDestination(FolderPath(destination)),
                          {.observer = &observer, .record = &record}, options);
        (void)copier.copy(source, name);
        ::_exit(2);
    }
    ::close(ends[1]);
    char ready = 0;
    const ssize_t got = child == -1 ? 0 : ::read(ends[0], &ready, 1);
    ::close(ends[0]);
    if (child == -1)
        return "cannot fork the copier";
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    return got == 1 ? std::string() : "the copier ended before its first piece of data";
}

// How long something took in a process of its own, given up on (the process
// killed) after a limit.
struct Timed {
    bool ended = false;
    double milliseconds = 0;
    std::string failure;
};

// Runs body in a child and times it there; body returns what went wrong, or
// an empty text. A child that has not ended after limit milliseconds is
// killed; those that cannot end while a disk stalls are kept in waiting, to
// be reaped once it answers again.
Timed timeInChild(const std::function<std::string()>& body, int limit, std::vector<pid_t>& waiting)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {false, 0, "cannot make a pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const auto began = Clock::now();
        const std::string failure = body();
        const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        const std::string report = std::to_string(milliseconds) + " " + failure;
        const bool sent = ::write(ends[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    if (child == -1) {
        ::close(ends[0]);
        return {false, 0, "cannot fork"};
    }
    pollfd wait{ends[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, limit);
    std::string report;
    char chunk[512];
    for (ssize_t got; ready == 1 && (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, std::size_t(got));
    ::close(ends[0]);
    if (report.empty()) {
        ::kill(child, SIGKILL);
        waiting.push_back(child);
        return {false, double(limit), "not ended after " + std::to_string(limit) + " ms"};
    }
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    const std::size_t blank = report.find(' ');
    return {true, std::stod(report.substr(0, blank)), report.substr(blank + 1)};
}

void reap(std::vector<pid_t>& waiting)
{
    for (const pid_t child : waiting) {
        int status = 0;
        while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
    }
    waiting.clear();
}

// A run of one small file into destination, its record in records.
std::string runOneCopy(const std::string& sourceFolder, const std::string& destination, const std::string& records)
{
    NumberedCopyRun run("1", FolderPath(sourceFolder), {"small.jpg"}, FolderPath(destination), "Healthy", ".Jpg");
    run.SetRecordFolder(records);
    run.Start();
    run.Wait();
    return run.Outcome().copied == 1 ? std::string() : "the copy onto the healthy disk failed";
}

bool folderEmpty(const std::string& folder)
{
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

std::string describe(const char* what, const Timed& timed, double limit)
{
    if (!timed.ended)
        return std::string(what) + ": " + timed.failure;
    if (!timed.failure.empty())
        return std::string(what) + ": " + timed.failure;
    if (timed.milliseconds >= limit)
        return std::string(what) + " took " + std::to_string(int(timed.milliseconds)) + " ms, not under "
            + std::to_string(int(limit));
    return {};
}

} // namespace

// Records that name a disk which does not answer, or that are no files at
// all: neither holds up a run onto another disk or a start.
class TestStalledRecord : public QObject {
    Q_OBJECT

private slots:
    // A copy onto FAT through FUSE killed midway leaves its entry; then the
    // FUSE server stops (SIGSTOP), as a stick that no longer answers. A run
    // onto a healthy disk copies at once, a start gives the stalled disk up
    // after its deadline and keeps the entry, and once the server goes on
    // the next start settles it.
    void aStalledDiskHoldsUpNoRunAndNoStart()
    {
        const TestDir dir;
        const std::string big = dir.makeFile("source/big.jpg", TestDir::randomBytes(std::size_t(8) << 20, 1));
        const std::string small = dir.makeFile("source/small.jpg", TestDir::randomBytes(std::size_t(64) << 10, 2));
        const std::string records = dir.path() + "/state";
        const std::string stick = dir.makeFolder("stick");
        const std::string healthy = dir.makeFolder("healthy");
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            ScratchVolume fat;
            if (const auto refused = fat.mount(ScratchVolume::FatFuse, dir.path() + "/stick.img", stick);
                !refused.empty())
                return ChildProcess::skip(refused);
            ScratchVolume tmpfs;
            if (const auto refused = tmpfs.mount(ScratchVolume::Tmpfs, {}, healthy); !refused.empty())
                return ChildProcess::skip(refused);
            const std::string photos = stick + "/photos";
            std::filesystem::create_directory(photos);
            if (const auto failed = killMidCopy(big, photos, "Stalled00001.Jpg", records); !failed.empty())
                return ChildProcess::fail(failed);
            if (folderEmpty(photos) || folderEmpty(records))
                return ChildProcess::fail("the killed copy left nothing to clean up");
            if (fat.serverPid() == 0)
                return ChildProcess::fail("the FAT server's process is not to be found");

            if (const auto refused = stopAndWait(fat.serverPid()); !refused.empty()) {
                ::kill(fat.serverPid(), SIGCONT);
                return ChildProcess::fail(refused);
            }
            std::vector<pid_t> waiting;
            const Timed run = timeInChild([&] { return runOneCopy(dir.pathOf("source"), healthy, records); },
                                          int(runLimit) * 5, waiting);
            const Timed start = timeInChild(
                [&] {
                    (void)RecoveryRecord::removeUnfinished(records);
                    return std::string();
                },
                int(startLimit) * 2, waiting);
            const bool kept = !folderEmpty(records);
            ::kill(fat.serverPid(), SIGCONT);
            reap(waiting);
            qInfo("with the FAT server stopped: a run onto a healthy disk took %.0f ms%s, a start %.0f ms%s",
                  run.milliseconds, run.ended ? "" : " and did not end", start.milliseconds,
                  start.ended ? "" : " and did not end");

            if (const std::string failed = describe("the run onto a healthy disk", run, runLimit); !failed.empty())
                return ChildProcess::fail(failed);
            if (TestDir::readFile(healthy + "/Healthy00001.Jpg") != TestDir::readFile(small))
                return ChildProcess::fail("the copy onto the healthy disk is not whole");
            if (const std::string failed = describe("the start", start, startLimit); !failed.empty())
                return ChildProcess::fail(failed);
            if (!kept)
                return ChildProcess::fail("the start dropped the stalled disk's entry");
            (void)RecoveryRecord::removeUnfinished(records);
            if (!folderEmpty(photos))
                return ChildProcess::fail("left on the stick once it answered again: " + TestDir::listing(photos));
            if (!folderEmpty(records))
                return ChildProcess::fail("a record stayed: " + TestDir::listing(records));
            return ChildProcess::pass();
        }));
    }

    // Two copies killed midway leave two records; one of them is put aside
    // and a FIFO takes its name. A run and a start pass the FIFO by, the
    // start settles the other record, and with the record back the next
    // start settles that one too.
    void aFifoAmongTheRecordsHangsNothing()
    {
        const TestDir dir;
        const std::string big = dir.makeFile("source/big.jpg", TestDir::randomBytes(std::size_t(8) << 20, 1));
        dir.makeFile("source/small.jpg", TestDir::randomBytes(std::size_t(64) << 10, 2));
        const std::string destination = dir.makeFolder("destination");
        const std::string other = dir.makeFolder("other");
        const std::string records = dir.path() + "/state";
        // A hidden temporary name, which the record lists before it is made.
        const FileCopier::Options options{.naming = FileCopier::Naming::RenameNoReplace, .copyRange = false};
        QCOMPARE(killMidCopy(big, destination, "Copy00001.Jpg", records, options), std::string());
        QCOMPARE(killMidCopy(big, destination, "Copy00002.Jpg", records, options), std::string());
        const std::set<std::string> left = TestDir::namesIn(destination);
        const std::set<std::string> dead = TestDir::namesIn(records);
        QCOMPARE(left.size(), std::size_t(2));
        QVERIFY2(!dead.empty(), "the killed copies left no record");
        const std::string fifo = records + "/" + *dead.begin();
        std::filesystem::rename(fifo, dir.path() + "/aside");
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);

        std::vector<pid_t> waiting;
        const Timed run
            = timeInChild([&] { return runOneCopy(dir.pathOf("source"), other, records); }, int(runLimit) * 5, waiting);
        const Timed start = timeInChild(
            [&] {
                (void)RecoveryRecord::removeUnfinished(records);
                return std::string();
            },
            int(startLimit) * 2, waiting);
        reap(waiting);
        qInfo("with a FIFO among the records: a run took %.0f ms%s, a start %.0f ms%s", run.milliseconds,
              run.ended ? "" : " and did not end", start.milliseconds, start.ended ? "" : " and did not end");
        QVERIFY2(describe("the run", run, runLimit).empty(), describe("the run", run, runLimit).c_str());
        QVERIFY2(describe("the start", start, startLimit).empty(), describe("the start", start, startLimit).c_str());
        if (dead.size() > 1)
            QCOMPARE(TestDir::namesIn(destination).size(), std::size_t(1));

        QCOMPARE(::unlink(fifo.c_str()), 0);
        std::filesystem::rename(dir.path() + "/aside", fifo);
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        QCOMPARE(TestDir::listing(destination), std::string());
        QVERIFY(folderEmpty(records));
    }
};

QTEST_GUILESS_MAIN(TestStalledRecord)
#include "tst_stalledrecord.moc"
