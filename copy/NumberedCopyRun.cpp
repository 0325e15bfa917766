#include "copy/NumberedCopyRun.h"

#include "copy/MakeCopyName.h"
#include "copy/Reporter.h"
#include "copy/StrToInt.h"
#include "platform/CopyObserver.h"
#include "platform/FileCopier.h"
#include "platform/FileSystemSync.h"
#include "platform/FolderReader.h"
#include "platform/RecoveryRecord.h"
#include "platform/UniqueFd.h"
#include "platform/WriteBehind.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The runs of the process that have started and not yet ended, for a stop at
// the process's exit.
std::mutex runsMutex;
std::condition_variable runEnded;
std::set<NumberedCopyRun*> liveRuns;

// The share of the bar the copies take when a flush follows them. Their data
// counts once it is on the medium, so the flush only has the file system's
// own records left to write.
constexpr double copyShareBeforeFlush = 0.97;

// The size a listed file has now, looked up by its name in the source folder
// held open as folder (a walk of one name rather than of the whole path, for
// each of thousands of files), or by its path where the folder could not be
// opened; 0 for one that cannot be read, whose copy will fail anyway.
std::uint64_t sizeOf(int folder, const std::string& name, const std::string& path)
{
    struct stat status { };
    const int found = folder >= 0 ? ::fstatat(folder, name.c_str(), &status, 0) : ::stat(path.c_str(), &status);
    if (found != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// Adds the bytes of the current file to those of the files before it, never
// counting past the size the file had when the run began, so the total is
// never overrun by a file that grew meanwhile. On a destination whose
// write-out is followed, only what has reached the medium counts, plus what
// a failed copy did not get to write.
class ByteCounter : public platform::CopyObserver {
public:
    ByteCounter(std::atomic<std::uint64_t>& copied, std::uint64_t total, bool onMedium)
        : m_copied(copied)
        , m_total(total)
        , m_onMedium(onMedium)
    {
    }

    void beginFile(std::uint64_t doneBefore, std::uint64_t size)
    {
        m_doneBefore = doneBefore;
        m_size = size;
        m_inFile = 0;
    }
    // The current file is over, copied or not: it counts in full.
    void endFile()
    {
        if (m_onMedium) {
            m_passed += m_size - std::min(m_inFile, m_size);
            store(m_reached + m_passed);
        } else {
            store(m_doneBefore + m_size);
        }
    }
    void Copied(std::uint64_t bytes) override
    {
        m_inFile += bytes;
        if (!m_onMedium)
            store(m_doneBefore + std::min(m_inFile, m_size));
    }
    void OnMedium(std::uint64_t bytes) override
    {
        m_reached += bytes;
        store(m_reached + m_passed);
    }

private:
    void store(std::uint64_t bytes) { m_copied.store(std::min(bytes, m_total), std::memory_order_release); }

    std::atomic<std::uint64_t>& m_copied;
    std::uint64_t m_total = 0;
    bool m_onMedium = false;
    std::uint64_t m_doneBefore = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_inFile = 0;
    // Bytes the medium has taken, and bytes of failed copies that never will be.
    std::uint64_t m_reached = 0;
    std::uint64_t m_passed = 0;
};

} // namespace

double NumberedCopyRun::Progress::Fraction() const
{
    const double copyShare = flushes ? copyShareBeforeFlush : 1.0;
    switch (phase) {
    case Phase::Waiting:
        return 0.0;
    case Phase::Copying:
        if (totalBytes == 0)
            return 0.0;
        return copyShare * static_cast<double>(copiedBytes) / static_cast<double>(totalBytes);
    case Phase::Flushing:
        // How long the file system takes to write its own records out cannot
        // be known, so the rest of the bar fills by halves, one a second:
        // it keeps moving, and only the run's end fills it.
        return copyShare + (1.0 - copyShare) * (1.0 - std::exp2(-flushSeconds));
    case Phase::Ended:
        return 1.0;
    }
    return 0.0;
}

NumberedCopyRun::NumberedCopyRun(const std::string& startText, const platform::FolderPath& source,
                                 std::vector<std::string> fileNames, const platform::FolderPath& destination,
                                 std::string collection, std::string extension)
    : m_start(StrToInt(startText))
    , m_source(source)
    , m_fileNames(std::move(fileNames))
    , m_destination(destination)
    , m_collection(std::move(collection))
    , m_extension(std::move(extension))
    , m_recordFolder(platform::RecoveryRecord::defaultFolder())
{
}

NumberedCopyRun::~NumberedCopyRun()
{
    if (m_thread.joinable())
        m_thread.join();
}

void NumberedCopyRun::SetFlushAtEnd(bool flushAtEnd)
{
    if (m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run's flush is settled before it starts");
    m_flushAtEnd = flushAtEnd;
}

void NumberedCopyRun::SetDestinationDrive(const platform::Drive& drive)
{
    const bool removable = drive.type == platform::DriveType::Removable;
    SetFlushAtEnd(removable);
    m_outcome.removable.reset();
    if (removable)
        m_outcome.removable = RunOutcome::Disk{drive.volumeLabel, drive.letter};
}

void NumberedCopyRun::SetRecordFolder(std::string folder)
{
    if (m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run's record is settled before it starts");
    m_recordFolder = std::move(folder);
}

void NumberedCopyRun::Start(std::function<void()> onEnded)
{
    if (m_thread.joinable() || m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run starts once");
    m_onEnded = std::move(onEnded);
    {
        const std::lock_guard lock(runsMutex);
        liveRuns.insert(this);
    }
    m_phase.store(Phase::Copying, std::memory_order_release);
    try {
        m_thread = std::thread([this] { work(); });
    } catch (...) {
        const std::lock_guard lock(runsMutex);
        liveRuns.erase(this);
        m_phase.store(Phase::Ended, std::memory_order_release);
        throw;
    }
}

void NumberedCopyRun::RequestStop()
{
    m_stop.store(true, std::memory_order_relaxed);
}

void NumberedCopyRun::StopEveryRun()
{
    std::unique_lock lock(runsMutex);
    for (NumberedCopyRun* run : liveRuns)
        run->RequestStop();
    runEnded.wait(lock, [] { return liveRuns.empty(); });
}

void NumberedCopyRun::RemoveLeftovers()
{
    platform::RecoveryRecord::startRemovingUnfinished(platform::RecoveryRecord::defaultFolder());
}

void NumberedCopyRun::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

NumberedCopyRun::Progress NumberedCopyRun::CurrentProgress() const
{
    Progress progress;
    progress.phase = m_phase.load(std::memory_order_acquire);
    // Copied first: a count seen brings the total stored before it, so the
    // two never show more copied than there is.
    progress.copiedBytes = m_copiedBytes.load(std::memory_order_acquire);
    progress.totalBytes = m_totalBytes.load(std::memory_order_relaxed);
    progress.flushes = m_flushAtEnd;
    if (progress.phase == Phase::Flushing) {
        const std::chrono::steady_clock::duration began(m_flushBegan.load(std::memory_order_relaxed));
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        progress.flushSeconds = std::chrono::duration<double>(now - began).count();
    }
    return progress;
}

// Whatever the copies or the end's callback raise is kept for Wait, so
// nothing escapes the thread.
void NumberedCopyRun::work()
{
    const auto began = std::chrono::steady_clock::now();
    try {
        // Before anything of this run is written, so that a copy name that a
        // killed run's placeholder still claims in this folder is free again.
        // What is listed elsewhere is cleaned up beside the run, so that no
        // other disk, slow or stalled, holds it up.
        (void)platform::RecoveryRecord::removeUnfinished(m_recordFolder, m_destination.native());
        platform::RecoveryRecord::startRemovingUnfinished(m_recordFolder);
        const platform::SysError writeOut = copyAll();
        if (m_flushAtEnd) {
            m_flushBegan.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            m_phase.store(Phase::Flushing, std::memory_order_release);
            m_flushOutcome = platform::FileSystemSync::flush(m_destination);
            if (m_flushOutcome->ok())
                m_flushOutcome = writeOut;
            m_outcome.writtenOut = m_flushOutcome->ok();
            if (m_flushOutcome->failed())
                Reporter::Line("cannot write " + Reporter::Quoted(m_destination.native())
                               + " out to its medium: " + m_flushOutcome->message());
        }
        m_outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (const std::string line = m_outcome.ReportLine(); !line.empty())
            Reporter::Line(line);
    } catch (...) {
        m_error = std::current_exception();
    }
    m_phase.store(Phase::Ended, std::memory_order_release);
    try {
        if (m_onEnded)
            m_onEnded();
    } catch (...) {
        if (!m_error)
            m_error = std::current_exception();
    }
    {
        const std::lock_guard lock(runsMutex);
        liveRuns.erase(this);
    }
    runEnded.notify_all();
}

// Returns how the write-out of a removable destination went: the first error
// the medium gave while the data was sent to it.
platform::SysError NumberedCopyRun::copyAll()
{
    const std::size_t count = m_fileNames.size();
    m_outcome.listed = count;
    if (count == 0)
        return {};

    std::vector<std::string> sourcePaths;
    std::vector<std::uint64_t> sizes;
    sourcePaths.reserve(count);
    sizes.reserve(count);
    std::uint64_t total = 0;
    {
        const platform::UniqueFd folder(::open(m_source.native().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (const std::string& name : m_fileNames) {
            sourcePaths.push_back(m_source.join(name));
            sizes.push_back(sizeOf(folder.get(), name, sourcePaths.back()));
            total += sizes.back();
        }
    }
    m_totalBytes.store(total, std::memory_order_relaxed);

    ByteCounter counter(m_copiedBytes, total, m_flushAtEnd);
    platform::RecoveryRecord record(m_recordFolder);
    platform::FileCopier copier(m_destination);
    copier.setObserver(&counter);
    // A removable disk gets its data as the run goes, so that the progress
    // follows the medium and the flush at the end has little left to do.
    platform::WriteBehind writeBehind;
    writeBehind.setObserver(&counter);
    if (m_flushAtEnd)
        copier.setWriteBehind(&writeBehind);
    copier.setStopFlag(&m_stop);
    if (!m_recordFolder.empty())
        copier.setRecord(&record);
    std::int32_t number = m_start;
    std::string prefix;
    std::uint64_t done = 0;
    bool nameTaken = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (StopRequested()) {
            m_outcome.stopped = true;
            break;
        }
        CopyName copy = MakeCopyName(m_collection, number, m_extension, prefix);
        counter.beginFile(done, sizes[i]);
        // A failed copy is passed over once its trouble is told, and the
        // number moves on all the same.
        const platform::SysError error = copier.copy(sourcePaths[i], copy.name);
        for (const platform::FileCopier::Trouble& trouble : copier.takeTroubles()) {
            Reporter::Line(Reporter::Message(trouble));
            if (trouble.kind == platform::FileCopier::Trouble::Kind::RecordFailed)
                m_outcome.recordFailed = true;
        }
        if (error.code() == ECANCELED) {
            m_outcome.stopped = true;
            break;
        }
        if (error.ok()) {
            ++m_outcome.copied;
        } else {
            m_outcome.failures.push_back({m_fileNames[i], error.code(), copier.failedAtSource()});
            nameTaken = nameTaken
                || RunOutcome::ReasonOf(error.code(), copier.failedAtSource()) == RunOutcome::Reason::NameTaken;
        }
        done += sizes[i];
        counter.endFile();
        prefix = std::move(copy.prefix);
        number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    }
    // The last pieces still under way count as copied once the medium has them.
    const platform::SysError writeOut = m_flushAtEnd ? writeBehind.drain() : platform::SysError();
    if (nameTaken)
        findFreeStart();
    return writeOut;
}

// Looks, in the destination as it is now, for the lowest start number from
// the run's own (and at least 1) whose names for the whole list are all free,
// so that the person can run the list again without a clash.
void NumberedCopyRun::findFreeStart()
{
    std::unordered_set<std::string> taken;
    platform::FolderReader reader(m_destination.native(), platform::FolderReader::Hidden::Listed);
    while (const dirent* entry = reader.next())
        taken.emplace(entry->d_name);
    if (reader.error().failed())
        return;
    const auto count = static_cast<std::int64_t>(m_fileNames.size());
    const std::int64_t last = std::numeric_limits<std::int32_t>::max();
    std::int64_t start = std::max<std::int64_t>(m_start, 1);
    while (start + count - 1 <= last) {
        std::int64_t clash = -1;
        for (std::int64_t i = 0; i < count && clash < 0; ++i) {
            const CopyName copy = MakeCopyName(m_collection, static_cast<std::int32_t>(start + i), m_extension, {});
            if (taken.count(copy.name) != 0)
                clash = i;
        }
        if (clash < 0) {
            m_outcome.freeStart = static_cast<std::int32_t>(start);
            return;
        }
        start += clash + 1;
    }
}
