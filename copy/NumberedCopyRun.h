#pragma once

#include "copy/RunOutcome.h"
#include "platform/Drive.h"
#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One numbered copy run, its copies made on a thread of its own so that the
// caller's thread stays free. The number counts up by one per listed file from
// the start number, wrapping at the 32-bit limit, and each file is copied in
// list order into the destination folder under its numbered copy name. A stop
// abandons the copy in progress without a trace and starts no other; each copy
// written under a name is listed in the recovery record while it is made.
// It does not re-read any list, retry a failed copy, or ever change a source file.
class NumberedCopyRun {
public:
    enum class Phase { Waiting, Copying, Flushing, Ended };

    // How far the run has got: bytes of the listed files copied, out of their
    // total, and the phase. A file whose copy fails counts as done. On a run
    // that ends with a flush, bytes count once they are on the medium.
    struct Progress {
        Phase phase = Phase::Waiting;
        std::uint64_t copiedBytes = 0;
        std::uint64_t totalBytes = 0;
        bool flushes = false;
        // How long the flush has been going, while it goes.
        double flushSeconds = 0.0;

        // 0 to 1. A run that ends with a flush keeps the last few hundredths for it.
        double Fraction() const;
    };

    // Converts startText and takes the inputs; nothing is copied yet. Raises
    // EConvertError when startText is not an integer, before any thread exists.
    NumberedCopyRun(const std::string& startText, const platform::FolderPath& source,
                    std::vector<std::string> fileNames, const platform::FolderPath& destination, std::string collection,
                    std::string extension);
    // Waits for the copies to end; only a stop cuts a run short.
    ~NumberedCopyRun();

    NumberedCopyRun(const NumberedCopyRun&) = delete;
    NumberedCopyRun& operator=(const NumberedCopyRun&) = delete;

    // Whether the run ends by writing the destination's file system out to its
    // medium (syncfs), so that a removable one can be pulled once it is over.
    // Such a run also sends its data on to the medium as it writes it and
    // keeps what is not yet there to a few MiB (WriteBehind).
    // Set before Start (later it raises std::logic_error); SetDestinationDrive
    // sets it for a removable drive only.
    bool FlushAtEnd() const { return m_flushAtEnd; }
    void SetFlushAtEnd(bool flushAtEnd);
    void SetDestinationDrive(const platform::Drive& drive);
    // The folder of the recovery record; RecoveryRecord::defaultFolder()
    // unless set before Start. Empty: no record is kept.
    void SetRecordFolder(std::string folder);
    // After Wait: how the flush went, or nothing when there was none.
    const std::optional<platform::SysError>& FlushOutcome() const { return m_flushOutcome; }

    // Starts the copies on their thread; once. onEnded, when given, is called
    // on that thread after the last copy (and the flush), when Ended is true;
    // what it raises is raised again by Wait. When the thread cannot be made,
    // this raises and the run has ended.
    void Start(std::function<void()> onEnded = {});
    // Waits for the thread, then raises on this thread whatever the run raised.
    void Wait();

    // Asks the run to stop; safe from any thread, at any time. The copy in
    // progress is abandoned within one piece of data and removed, the copies
    // made are kept, and the flush, where there is one, still runs.
    void RequestStop();
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }

    // Safe to call from any thread at any time.
    bool Ended() const { return m_phase.load(std::memory_order_acquire) == Phase::Ended; }
    Progress CurrentProgress() const;

    // After Wait: how many files were copied, which failed and why, whether
    // the run was stopped and how long it took.
    const RunOutcome& Outcome() const { return m_outcome; }

    // Stops every run of the process and waits until each has ended; for the
    // process's exit, when no stack will be unwound to stop them.
    static void StopEveryRun();
    // Removes, on a thread of its own, what runs of ended processes left
    // unfinished, as their recovery records in RecoveryRecord::defaultFolder()
    // list it.
    static void RemoveLeftovers();

private:
    void work();
    platform::SysError copyAll();
    void findFreeStart();

    std::int32_t m_start = 0;
    platform::FolderPath m_source;
    std::vector<std::string> m_fileNames;
    platform::FolderPath m_destination;
    std::string m_collection;
    std::string m_extension;
    bool m_flushAtEnd = false;
    std::string m_recordFolder;
    std::function<void()> m_onEnded;
    RunOutcome m_outcome;

    std::atomic<Phase> m_phase{Phase::Waiting};
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_copiedBytes{0};
    std::atomic<std::uint64_t> m_totalBytes{0};
    std::atomic<std::chrono::steady_clock::rep> m_flushBegan{0};
    std::optional<platform::SysError> m_flushOutcome;
    std::exception_ptr m_error;
    std::thread m_thread;
};
