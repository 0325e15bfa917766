#pragma once

#include "platform/ContentHash.h"
#include "platform/CopyContext.h"
#include "platform/SysError.h"

#include <atomic>
#include <cstdlib>
#include <memory>

namespace platform {

class CopyObserver;

// Reads a file just written back from its medium, not from the page cache
// that still holds what was written, so that what the medium really stores
// can be compared with what was sent to it. One reader serves the files of
// one destination, and remembers whether its file system takes O_DIRECT.
class ReadBack {
public:
    // How the bytes were had from the medium.
    enum class Way {
        // O_DIRECT reads into an aligned buffer, which the page cache never answers.
        Direct,
        // The file's data written out, its pages dropped from the page cache
        // (POSIX_FADV_DONTNEED), then plain reads, which the file system has
        // to answer from the medium: for file systems that refuse O_DIRECT.
        Dropped,
    };

    // Reads in pieces of this size, looking at the stop flag between them.
    static constexpr std::size_t PieceBytes = std::size_t(2) << 20;

    // The context's observer hears of every piece read back (Verified), and
    // its stop flag is looked at between pieces.
    explicit ReadBack(const CopyContext& context);

    // Waits until the data of the file open as fd (for reading) is on its
    // medium, then reads every byte of it from there into hash, which is
    // reset first. Returns ECANCELED when the stop flag was set, the
    // write-out's error (EIO: the medium did not take the data), or the read's.
    SysError read(int fd, ContentHash& hash);
    // The way the last read took.
    Way way() const { return m_way; }

private:
    SysError readDirect(int fd, ContentHash& hash, bool& refused);
    SysError readDropped(int fd, ContentHash& hash);
    SysError readAll(int fd, ContentHash& hash);
    bool stopping() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }

    struct Free {
        void operator()(char* data) const { std::free(data); }
    };

    CopyObserver* m_observer = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    std::unique_ptr<char, Free> m_buffer;
    bool m_directRefused = false;
    Way m_way = Way::Direct;
};

} // namespace platform
