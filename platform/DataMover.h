#pragma once

#include "platform/CopyContext.h"
#include "platform/CopyError.h"
#include "platform/CopyObserver.h"
#include "platform/SysError.h"

#include <atomic>
#include <memory>
#include <optional>

#include <sys/types.h>

struct stat;

namespace platform {

class WriteBehind;

// Moves the whole contents of one open file into another, by the fastest way
// the two file systems accept: a clone, copy_file_range, or read/write through
// a reused buffer, keeping the source's holes. It knows nothing of names or
// folders: the caller opens both files, and names, closes or removes the
// target. One mover serves one run, and remembers the source file systems
// that turned a fast way down so that later files from them skip it.
class DataMover {
public:
    // Test switches that force the slower ways; everything on by default.
    struct Options {
        bool reflink = true;
        bool copyRange = true;
    };

    // What came of one file's data: the errno it failed with, if any, and
    // whether reading the source failed rather than writing the target.
    using Result = CopyError;

    // Several constructors rather than default arguments, since Options'
    // member initialisers cannot be used before the end of this class. The
    // context's observer, stop flag and write-behind serve every file; its
    // record is the copier's.
    DataMover();
    explicit DataMover(Options options);
    DataMover(Options options, const CopyContext& context);

    // Copies every byte of source, described by status (its fstat), into
    // target, which is empty and open for writing, at the same offsets. Holes
    // of a sparse source stay holes; where the target cannot be extended by
    // ftruncate, the trailing zeros are written. A source of size 0 is read
    // to its end, since some such files hold data; one that is shorter than
    // status says is copied as far as it goes. Returns ECANCELED when the stop
    // flag was set between two pieces, and whatever the system reports
    // otherwise (ENOSPC for a write that takes nothing). On failure the target
    // holds part of the data.
    Result move(int source, const struct stat& status, int target);

private:
    struct Progress;

    SysError moveSparse(int source, const struct stat& status, int target, Progress& progress);
    SysError moveSpan(int source, int target, off_t offset, off_t limit, Progress& progress);
    SysError readWrite(int source, int target, off_t offset, off_t limit, Progress& progress);
    SysError writeZeros(int target, off_t offset, off_t limit);
    SysError landed(off_t offset, off_t bytes);
    char* buffer();
    bool stopping() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }

    Options m_options;
    // Source file systems that turned down a clone or copy_file_range into
    // this target's file system.
    std::optional<dev_t> m_cloneRefusedFrom;
    std::optional<dev_t> m_rangeRefusedFrom;
    std::unique_ptr<char[]> m_buffer;
    CopyObserver* m_observer = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    WriteBehind* m_writeBehind = nullptr;
};

} // namespace platform
