#include "platform/ReadBack.h"

#include "platform/CopyObserver.h"

#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Enough for the logical block size of every device and file system here.
constexpr std::size_t alignment = 4096;

// How a file system, or its driver for this file, says it takes no O_DIRECT.
bool refusesDirect(int code)
{
    return code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP;
}

} // namespace

ReadBack::ReadBack(const CopyContext& context)
    : m_observer(context.observer)
    , m_stop(context.stop)
{
}

// The write-out is waited for on both ways: O_DIRECT would wait for it too,
// but would not tell a failed write-out apart from a failed read.
SysError ReadBack::read(int fd, ContentHash& hash)
{
    hash.reset();
    if (!m_buffer) {
        m_buffer.reset(static_cast<char*>(std::aligned_alloc(alignment, PieceBytes)));
        if (!m_buffer)
            throw std::bad_alloc();
    }
    if (retryOnEintr([&] {
            return ::sync_file_range(fd, 0, 0,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        })
        != 0)
        return SysError::last();
    if (!m_directRefused) {
        bool refused = false;
        const SysError error = readDirect(fd, hash, refused);
        if (!refused)
            return error;
        m_directRefused = true;
        hash.reset();
    }
    return readDropped(fd, hash);
}

// Sets O_DIRECT on the descriptor for the reads and clears it again. Sets
// refused, with nothing read, when the file system turns it down, at the
// flag or at the first read.
SysError ReadBack::readDirect(int fd, ContentHash& hash, bool& refused)
{
    m_way = Way::Direct;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
        return SysError::last();
    if (::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        refused = refusesDirect(errno);
        return SysError::last();
    }
    SysError error;
    const ssize_t first = retryOnEintr([&] { return ::pread(fd, m_buffer.get(), PieceBytes, 0); });
    if (first == -1) {
        error = SysError::last();
        refused = refusesDirect(error.code());
    } else if (first > 0) {
        hash.add(m_buffer.get(), static_cast<std::size_t>(first));
        if (m_observer != nullptr)
            m_observer->Verified(static_cast<std::uint64_t>(first));
        error = readAll(fd, hash);
    }
    if (::fcntl(fd, F_SETFL, flags) != 0 && error.ok())
        error = SysError::last();
    return error;
}

// Once its data is written out, the file's pages are clean and can be
// dropped; the reads after that go to the medium.
SysError ReadBack::readDropped(int fd, ContentHash& hash)
{
    m_way = Way::Dropped;
    if (const int result = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); result != 0)
        return SysError(result);
    return readAll(fd, hash);
}

// Reads from where the hash has got to, up to the end of the file.
SysError ReadBack::readAll(int fd, ContentHash& hash)
{
    for (;;) {
        if (stopping())
            return SysError(ECANCELED);
        const auto offset = static_cast<off_t>(hash.bytes());
        const ssize_t got = retryOnEintr([&] { return ::pread(fd, m_buffer.get(), PieceBytes, offset); });
        if (got == -1)
            return SysError::last();
        if (got == 0)
            return {};
        hash.add(m_buffer.get(), static_cast<std::size_t>(got));
        if (m_observer != nullptr)
            m_observer->Verified(static_cast<std::uint64_t>(got));
    }
}

} // namespace platform
