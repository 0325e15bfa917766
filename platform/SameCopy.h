#pragma once

#include "platform/ContentHash.h"
#include "platform/CopyContext.h"
#include "platform/ReadBack.h"
#include "platform/SysError.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct stat;

namespace platform {

// Tells whether the file under a taken copy name already is the copy of a
// source, as an earlier run cut short left it: a regular file of the
// source's size, last modified at the source's time within the grain its
// file system keeps, holding the source's bytes. The bytes are compared in
// full, so a file that only looks alike (a card formatted and filled again)
// never passes. One checker serves the copies of one destination.
class SameCopy {
public:
    // The context's stop flag is looked at between pieces; its observer hears
    // of what is read back from a medium (Verified).
    explicit SameCopy(const CopyContext& context);
    ~SameCopy();
    SameCopy(const SameCopy&) = delete;
    SameCopy& operator=(const SameCopy&) = delete;

    // Compares the entry called name in the folder open as folder (O_PATH is
    // enough), without following a symbolic link, with the source open as
    // source, whose fstat gave status. grain is the destination's time grain
    // in nanoseconds. fromMedium reads the entry back from its medium, not
    // from the page cache (a removable disk). Sets same only when all agree.
    // Returns ECANCELED when the stop flag was set, or the error of a read
    // that failed, same then false; an entry that cannot be opened or is no
    // regular file is simply not the same.
    SysError compare(int folder, const char* name, int source, const struct stat& status, std::int64_t grain,
                     bool fromMedium, bool& same);

private:
    SysError hashAll(int fd, ContentHash& hash);
    bool stopping() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }

    const std::atomic<bool>* m_stop = nullptr;
    ReadBack m_readBack;
    std::unique_ptr<ContentHash> m_sourceHash;
    std::unique_ptr<ContentHash> m_copyHash;
    std::vector<char> m_buffer;
};

} // namespace platform
