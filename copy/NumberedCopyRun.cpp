#include "copy/NumberedCopyRun.h"

#include "copy/MakeCopyName.h"
#include "copy/Reporter.h"
#include "copy/StrToInt.h"
#include "platform/CopyContext.h"
#include "platform/CopyDestination.h"
#include "platform/CopyObserver.h"
#include "platform/FileCopier.h"
#include "platform/FolderIdentity.h"
#include "platform/FileSystemSync.h"
#include "platform/FolderNames.h"
#include "platform/RecoveryRecord.h"
#include "platform/SourceFolder.h"
#include "platform/UniqueFd.h"
#include "platform/WriteBehind.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

namespace {

// The share of the bar the copies take when a flush follows them. Their data
// counts once it is on the medium, so the flush only has the file system's
// own records left to write.
constexpr double copyShareBeforeFlush = 0.97;

// The bytes of the listed files as they are now, looked up by name in the
// source folder held open, for the progress's whole; a file that cannot be
// read counts 0, and its copy will fail anyway.
std::uint64_t totalOf(const platform::SourceFolder& folder, const std::vector<std::string>& names)
{
    std::uint64_t total = 0;
    std::string name;
    for (const std::string& listed : names) {
        struct stat status { };
        if (::fstatat(folder.fd(), folder.nameFor(listed, name), &status, 0) == 0 && S_ISREG(status.st_mode))
            total += static_cast<std::uint64_t>(status.st_size);
    }
    return total;
}

// Adds the bytes of the current file to those of the files before it. On a
// destination whose write-out is followed, only what has reached the medium
// counts, plus what a failed copy did not get to write. Where copies are
// proven, a file's bytes count half as they reach the medium and half as
// they are read back, so that a copy counts in full once proven. The whole is
// worked out beside the copies, so what is shown is capped by it where it is read.
class ByteCounter : public platform::CopyObserver {
public:
    ByteCounter(std::atomic<std::uint64_t>& copied, bool onMedium)
        : m_copied(copied)
        , m_onMedium(onMedium)
    {
    }

    // Each proven copy waits for its data to reach the medium before it is
    // read back, so what the medium takes belongs to the current file.
    void setProving(bool proving) { m_proving = proving; }

    void beginFile(std::uint64_t doneBefore)
    {
        m_doneBefore = doneBefore;
        m_inFile = 0;
        m_reachedInFile = 0;
        m_verifiedInFile = 0;
    }
    // The current file of size bytes is over, copied or not: it counts in full.
    void endFile(std::uint64_t size)
    {
        if (m_onMedium && !m_proving) {
            m_passed += size - std::min(m_inFile, size);
            store(m_reached + m_passed);
        } else {
            store(m_doneBefore + size);
        }
    }
    void Copied(std::uint64_t bytes) override
    {
        m_inFile += bytes;
        if (!m_onMedium)
            store(m_doneBefore + m_inFile);
    }
    void OnMedium(std::uint64_t bytes) override
    {
        if (m_proving) {
            m_reachedInFile += bytes;
            storeProving();
            return;
        }
        m_reached += bytes;
        store(m_reached + m_passed);
    }
    void Verified(std::uint64_t bytes) override
    {
        m_verifiedInFile += bytes;
        storeProving();
    }

private:
    void store(std::uint64_t bytes) { m_copied.store(bytes, std::memory_order_release); }
    void storeProving() { store(m_doneBefore + (m_reachedInFile + m_verifiedInFile) / 2); }

    std::atomic<std::uint64_t>& m_copied;
    bool m_onMedium = false;
    bool m_proving = false;
    std::uint64_t m_doneBefore = 0;
    std::uint64_t m_inFile = 0;
    // Bytes the medium has taken, and bytes of failed copies that never will be.
    std::uint64_t m_reached = 0;
    std::uint64_t m_passed = 0;
    // Of the current file, on a proving destination.
    std::uint64_t m_reachedInFile = 0;
    std::uint64_t m_verifiedInFile = 0;
};

} // namespace

struct NumberedCopyRun::Shared {
    void work();
    platform::SysError copyAll();
    void findFreeStart(bool caseBlind);
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }

    // Set before the thread starts, and only read after.
    std::int32_t m_start = 0;
    platform::FolderPath m_source;
    std::vector<std::string> m_fileNames;
    platform::FolderPath m_destination;
    std::string m_collection;
    std::string m_extension;
    bool m_flushAtEnd = false;
    std::string m_recordFolder;
    std::optional<platform::Drive> m_drive;

    // The thread's own until it ends; the copies made, the failures and
    // whether the record was kept are also read under m_outcomeMutex by Abandon.
    RunOutcome m_outcome;
    RunUndo m_undo;
    std::mutex m_outcomeMutex;
    std::optional<platform::SysError> m_flushOutcome;
    std::exception_ptr m_error;
    // The destination's mount was detached during the copies.
    bool m_unmounted = false;

    std::atomic<Phase> m_phase{Phase::Waiting};
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_copiedBytes{0};
    std::atomic<std::uint64_t> m_totalBytes{0};
    std::atomic<std::chrono::steady_clock::rep> m_flushBegan{0};

    // The end's callback, emptied when the run is abandoned before it, and
    // whether the thread is past it, under m_endMutex; what the thread lets
    // go of as it ends.
    std::mutex m_endMutex;
    std::function<void()> m_onEnded;
    bool m_ended = false;
    std::shared_ptr<void> m_heldUntilEnd;

    // The runs of the process whose threads have started and not yet ended,
    // for a stop at the process's exit.
    static inline std::mutex runsMutex;
    static inline std::condition_variable runEnded;
    static inline std::set<Shared*> liveRuns;
};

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
    : m_shared(std::make_shared<Shared>())
{
    Shared& run = *m_shared;
    run.m_start = StrToInt(startText);
    run.m_source = source;
    run.m_fileNames = std::move(fileNames);
    run.m_destination = destination;
    run.m_collection = std::move(collection);
    run.m_extension = std::move(extension);
    run.m_recordFolder = platform::RecoveryRecord::defaultFolder();
}

NumberedCopyRun::~NumberedCopyRun()
{
    if (m_thread.joinable())
        m_thread.join();
    // A run of many files leaves much memory freed but kept by the allocator:
    // the names, the folder read after it. It goes back to the system here.
    ::malloc_trim(0);
}

bool NumberedCopyRun::FlushAtEnd() const
{
    return m_shared->m_flushAtEnd;
}

void NumberedCopyRun::SetFlushAtEnd(bool flushAtEnd)
{
    if (m_shared->m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run's flush is settled before it starts");
    m_shared->m_flushAtEnd = flushAtEnd;
}

void NumberedCopyRun::SetDestinationDrive(const platform::Drive& drive)
{
    const bool removable = drive.type == platform::DriveType::Removable;
    SetFlushAtEnd(removable);
    m_shared->m_drive = drive;
    RunOutcome& outcome = m_shared->m_outcome;
    outcome.removable.reset();
    if (removable)
        outcome.removable = RunOutcome::Disk{drive.volumeLabel, drive.letter};
}

void NumberedCopyRun::SetRecordFolder(std::string folder)
{
    if (m_shared->m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run's record is settled before it starts");
    m_shared->m_recordFolder = std::move(folder);
}

const std::optional<platform::SysError>& NumberedCopyRun::FlushOutcome() const
{
    static const std::optional<platform::SysError> none;
    return m_abandoned ? none : m_shared->m_flushOutcome;
}

const RunOutcome& NumberedCopyRun::Outcome() const
{
    return m_abandoned ? m_abandonedOutcome : m_shared->m_outcome;
}

RunUndo NumberedCopyRun::TakeUndo()
{
    return std::exchange(m_abandoned ? m_abandonedUndo : m_shared->m_undo, RunUndo());
}

bool NumberedCopyRun::StopRequested() const
{
    return m_shared->StopRequested();
}

bool NumberedCopyRun::Ended() const
{
    return m_shared->m_phase.load(std::memory_order_acquire) == Phase::Ended;
}

void NumberedCopyRun::Start(std::function<void()> onEnded)
{
    Shared& run = *m_shared;
    if (m_thread.joinable() || m_abandoned || run.m_phase.load() != Phase::Waiting)
        throw std::logic_error("a numbered copy run starts once");
    run.m_onEnded = std::move(onEnded);
    {
        const std::lock_guard lock(Shared::runsMutex);
        Shared::liveRuns.insert(&run);
    }
    run.m_phase.store(Phase::Copying, std::memory_order_release);
    m_started = std::chrono::steady_clock::now();
    try {
        m_thread = std::thread([shared = m_shared] { shared->work(); });
    } catch (...) {
        const std::lock_guard lock(Shared::runsMutex);
        Shared::liveRuns.erase(&run);
        run.m_phase.store(Phase::Ended, std::memory_order_release);
        throw;
    }
}

void NumberedCopyRun::RequestStop()
{
    m_shared->m_stop.store(true, std::memory_order_relaxed);
}

bool NumberedCopyRun::Abandon(std::shared_ptr<void> heldUntilEnd)
{
    if (!m_thread.joinable())
        return false;
    Shared& run = *m_shared;
    {
        const std::lock_guard lock(run.m_endMutex);
        if (run.m_ended)
            return false;
        run.m_onEnded = nullptr;
        run.m_heldUntilEnd = std::move(heldUntilEnd);
    }
    RequestStop();
    m_thread.detach();
    m_abandoned = true;
    // What is known now: the copies made and the failures met so far. The
    // copy in progress and the ones after it count as not made after a stop.
    RunOutcome& outcome = m_abandonedOutcome;
    outcome.listed = run.m_fileNames.size();
    {
        const std::lock_guard lock(run.m_outcomeMutex);
        outcome.copied = run.m_outcome.copied;
        outcome.alreadyThere = run.m_outcome.alreadyThere;
        outcome.failures = run.m_outcome.failures;
        outcome.recordFailed = run.m_outcome.recordFailed;
        m_abandonedUndo = run.m_undo;
    }
    outcome.stopped = true;
    outcome.abandoned = true;
    outcome.removable = run.m_outcome.removable;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    return true;
}

bool NumberedCopyRun::StopEveryRun(std::chrono::milliseconds wait)
{
    std::unique_lock lock(Shared::runsMutex);
    for (Shared* run : Shared::liveRuns)
        run->m_stop.store(true, std::memory_order_relaxed);
    return Shared::runEnded.wait_for(lock, wait, [] { return Shared::liveRuns.empty(); });
}

void NumberedCopyRun::RemoveLeftovers()
{
    platform::RecoveryRecord::startRemovingUnfinished(platform::RecoveryRecord::defaultFolder());
}

void NumberedCopyRun::Wait()
{
    if (m_abandoned)
        return;
    if (m_thread.joinable())
        m_thread.join();
    if (m_shared->m_error)
        std::rethrow_exception(std::exchange(m_shared->m_error, nullptr));
}

NumberedCopyRun::Progress NumberedCopyRun::CurrentProgress() const
{
    const Shared& run = *m_shared;
    Progress progress;
    progress.phase = run.m_phase.load(std::memory_order_acquire);
    // Copied first: a count seen brings the total stored before it, so the
    // two never show more copied than there is.
    progress.totalBytes = run.m_totalBytes.load(std::memory_order_acquire);
    progress.copiedBytes = std::min(run.m_copiedBytes.load(std::memory_order_acquire), progress.totalBytes);
    progress.flushes = run.m_flushAtEnd;
    if (progress.phase == Phase::Flushing) {
        const std::chrono::steady_clock::duration began(run.m_flushBegan.load(std::memory_order_relaxed));
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        progress.flushSeconds = std::chrono::duration<double>(now - began).count();
    }
    return progress;
}

// Whatever the copies or the end's callback raise is kept for Wait, so
// nothing escapes the thread.
void NumberedCopyRun::Shared::work()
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
        // A destination whose mount went away is not written to any more; its
        // path now leads to another file system.
        if (m_flushAtEnd && !m_unmounted) {
            m_flushBegan.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            m_phase.store(Phase::Flushing, std::memory_order_release);
            m_flushOutcome = platform::FileSystemSync::flush(m_destination);
            if (m_flushOutcome->ok())
                m_flushOutcome = writeOut;
            m_outcome.writtenOut = m_flushOutcome->ok();
            // Without a copy made, a flush that fails refused nothing of this run.
            m_outcome.mediumRefused = m_flushOutcome->failed() && m_outcome.copied > 0;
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
    // Under the end's lock, so that the run is either abandoned before the
    // callback, which then is not called, or waited for after it.
    std::shared_ptr<void> held;
    {
        const std::lock_guard lock(m_endMutex);
        try {
            if (m_onEnded)
                m_onEnded();
        } catch (...) {
            if (!m_error)
                m_error = std::current_exception();
        }
        m_ended = true;
        held = std::move(m_heldUntilEnd);
    }
    {
        const std::lock_guard lock(runsMutex);
        liveRuns.erase(this);
    }
    runEnded.notify_all();
}

// Returns how the write-out of a removable destination went: the first error
// the medium gave while the data was sent to it.
platform::SysError NumberedCopyRun::Shared::copyAll()
{
    const std::size_t count = m_fileNames.size();
    m_outcome.listed = count;
    if (count == 0)
        return {};

    const platform::SourceFolder from(m_source);
    // The names were read from the folder the source's identity names: from
    // another one (another card at the same mount point) they would copy
    // other files, or none. Nothing is copied, and every file is told.
    if (from.changed()) {
        Reporter::Line("cannot copy from " + Reporter::Quoted(m_source.native())
                       + ": it is no longer the folder the list was read from (its disk may have been changed)");
        const std::lock_guard outcomeLock(m_outcomeMutex);
        for (const std::string& name : m_fileNames)
            m_outcome.failures.push_back({name, ENODEV, platform::Side::Source});
        return {};
    }
    // The whole is counted beside the copies, so that none of them waits for it.
    std::thread counting([this, &from] { m_totalBytes.store(totalOf(from, m_fileNames), std::memory_order_release); });
    struct Joined {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    } joined{counting};

    ByteCounter counter(m_copiedBytes, m_flushAtEnd);
    platform::RecoveryRecord record(m_recordFolder);
    // A removable disk gets its data as the run goes, so that the progress
    // follows the medium and the flush at the end has little left to do.
    platform::WriteBehind writeBehind;
    writeBehind.setObserver(&counter);
    const platform::CopyContext context{.observer = &counter,
                                        .stop = &m_stop,
                                        .writeBehind = m_flushAtEnd ? &writeBehind : nullptr,
                                        .record = m_recordFolder.empty() ? nullptr : &record,
                                        .stampCopies = true};
    platform::FileCopier copier(m_drive ? platform::CopyDestination(m_destination, *m_drive)
                                        : platform::CopyDestination(m_destination),
                                context);
    counter.setProving(copier.proves());
    m_outcome.proven = copier.proves();
    // The folder as the copies find it, which an undo must find again.
    RunUndo undo(m_destination, m_start, m_collection, m_extension, m_flushAtEnd);
    platform::FolderIdentity folder;
    if (copier.folder() >= 0 && platform::FolderIdentity::read(copier.folder(), folder).ok())
        undo.SetFolder(folder);
    {
        const std::lock_guard outcomeLock(m_outcomeMutex);
        m_undo = std::move(undo);
    }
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
        counter.beginFile(done);
        // A failed copy is passed over once its trouble is told, and the
        // number moves on all the same.
        const platform::FileCopier::Result result = copier.copy(from, m_fileNames[i], copy.name);
        for (const platform::FileCopier::Trouble& trouble : result.troubles) {
            Reporter::Line(Reporter::Message(trouble));
            if (trouble.kind == platform::FileCopier::Trouble::Kind::RecordFailed) {
                const std::lock_guard outcomeLock(m_outcomeMutex);
                m_outcome.recordFailed = true;
            }
            if (trouble.kind == platform::FileCopier::Trouble::Kind::FolderUnmounted)
                m_unmounted = true;
        }
        if (result.code() == ECANCELED) {
            m_outcome.stopped = true;
            break;
        }
        {
            // Abandon reads the count and the failures while the copies go on.
            const std::lock_guard outcomeLock(m_outcomeMutex);
            if (result.ok()) {
                ++m_outcome.copied;
                if (result.made)
                    m_undo.Add(i, *result.made, result.proven);
            } else if (result.alreadyThere) {
                // An earlier run made this copy; it is not this run's to undo.
                ++m_outcome.alreadyThere;
            } else {
                const bool slash = result.code() == EINVAL && copy.name.find('/') != std::string::npos;
                m_outcome.failures.push_back({m_fileNames[i], result.code(), result.side, slash});
                nameTaken
                    = nameTaken || RunOutcome::ReasonOf(result.code(), result.side) == RunOutcome::Reason::NameTaken;
            }
        }
        done += result.sourceBytes;
        counter.endFile(result.sourceBytes);
        prefix = std::move(copy.prefix);
        number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    }
    // The last pieces still under way count as copied once the medium has them.
    const platform::SysError writeOut = m_flushAtEnd ? writeBehind.drain() : platform::SysError();
    // Every listed file is done, whatever the sizes its copy saw.
    if (!m_outcome.stopped) {
        counting.join();
        m_copiedBytes.store(m_totalBytes.load(std::memory_order_acquire), std::memory_order_release);
    }
    // Only names held by other files call for another start number: a copy
    // already there is as good as made.
    if (nameTaken)
        findFreeStart(copier.destination().caseBlind());
    return writeOut;
}

// Looks, in the destination as it is now, for the lowest start number from
// the run's own (and at least 1) whose names for the whole list are all free,
// so that the person can run the list again without a clash. Names are
// compared as the destination compares them, letter case ignored where it
// ignores it: there a name taken in other letters is taken all the same.
void NumberedCopyRun::Shared::findFreeStart(bool caseBlind)
{
    platform::FolderNames taken;
    if (platform::FolderNames::read(m_destination.native(), caseBlind, taken).failed())
        return;
    const auto count = static_cast<std::int64_t>(m_fileNames.size());
    const std::int64_t last = std::numeric_limits<std::int32_t>::max();
    std::int64_t start = std::max<std::int64_t>(m_start, 1);
    while (start + count - 1 <= last) {
        std::int64_t clash = -1;
        for (std::int64_t i = 0; i < count && clash < 0; ++i) {
            const CopyName copy = MakeCopyName(m_collection, static_cast<std::int32_t>(start + i), m_extension, {});
            if (taken.holds(copy.name))
                clash = i;
        }
        if (clash < 0) {
            m_outcome.freeStart = static_cast<std::int32_t>(start);
            return;
        }
        start += clash + 1;
    }
}
