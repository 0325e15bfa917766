#pragma once

#include "copy/RunOutcome.h"
#include "copy/RunUndo.h"
#include "platform/Drive.h"
#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
// A run whose thread waits in a call on a disk that does not answer can be
// abandoned: the thread is left to finish on its own.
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
    // The source's identity, where it has one, is that of the folder
    // fileNames were read from: a run whose source path leads elsewhere by
    // then copies nothing, each file failing as not from the chosen folder.
    NumberedCopyRun(const std::string& startText, const platform::FolderPath& source,
                    std::vector<std::string> fileNames, const platform::FolderPath& destination, std::string collection,
                    std::string extension);
    // Waits for the copies to end, unless the run was abandoned; only a stop
    // cuts a run short.
    ~NumberedCopyRun();

    NumberedCopyRun(const NumberedCopyRun&) = delete;
    NumberedCopyRun& operator=(const NumberedCopyRun&) = delete;

    // Whether the run ends by writing the destination's file system out to its
    // medium (syncfs), so that a removable one can be pulled once it is over.
    // Such a run also sends its data on to the medium as it writes it and
    // keeps what is not yet there to a few MiB (WriteBehind).
    // Set before Start (later it raises std::logic_error); SetDestinationDrive
    // sets it for a removable drive only.
    bool FlushAtEnd() const;
    void SetFlushAtEnd(bool flushAtEnd);
    void SetDestinationDrive(const platform::Drive& drive);
    // The folder of the recovery record; RecoveryRecord::defaultFolder()
    // unless set before Start. Empty: no record is kept.
    void SetRecordFolder(std::string folder);
    // After Wait: how the flush went, or nothing when there was none.
    const std::optional<platform::SysError>& FlushOutcome() const;

    // Starts the copies on their thread; once. onEnded, when given, is called
    // on that thread after the last copy (and the flush), when Ended is true;
    // what it raises is raised again by Wait. When the thread cannot be made,
    // this raises and the run has ended.
    void Start(std::function<void()> onEnded = {});
    // Waits for the thread, then raises on this thread whatever the run raised.
    void Wait();

    // Stops and gives up on a run whose thread has not ended, such as one
    // blocked in a call on a disk that does not answer: from now on onEnded
    // is never called and the thread is never waited for. The thread keeps what it
    // needs on its own; once the call returns it finishes as a stopped run
    // does (the copy it was making is removed), lets go of heldUntilEnd as
    // its last act and ends. Outcome then tells the run as stopped, with the
    // copies made so far, and as abandoned. Returns false and changes nothing
    // when the thread has already ended or never started: Wait as usual.
    bool Abandon(std::shared_ptr<void> heldUntilEnd = {});
    bool Abandoned() const { return m_abandoned; }

    // Asks the run to stop; safe from any thread, at any time. The copy in
    // progress is abandoned within one piece of data and removed, the copies
    // made are kept, and the flush, where there is one, still runs.
    void RequestStop();
    bool StopRequested() const;

    // Safe to call from any thread at any time.
    bool Ended() const;
    Progress CurrentProgress() const;

    // After Wait, or Abandon: how many files were copied, which failed and
    // why, whether the run was stopped and how long it took.
    const RunOutcome& Outcome() const;
    // After Wait, or Abandon: what undoing the run takes, the copies it made
    // so far with their stamps; once, it is empty after.
    RunUndo TakeUndo();

    // Asks every run of the process to stop, abandoned ones too, and waits
    // up to wait for their threads to end; for the process's exit, when no
    // stack will be unwound to stop them. Returns whether the thread of every
    // run has ended, so that the process may run its destructors.
    static bool StopEveryRun(std::chrono::milliseconds wait);
    // Removes, on a thread of its own, what runs of ended processes left
    // unfinished, as their recovery records in RecoveryRecord::defaultFolder()
    // list it.
    static void RemoveLeftovers();

private:
    // What the run's thread works with, owned by the run and by the thread,
    // so that an abandoned thread outlives the run.
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    bool m_abandoned = false;
    RunOutcome m_abandonedOutcome;
    RunUndo m_abandonedUndo;
    std::chrono::steady_clock::time_point m_started;
};
