#include "platform/SameCopy.h"

#include "platform/UniqueFd.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t pieceBytes = std::size_t(256) << 10;

std::int64_t nanosecondsOf(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A file system keeps a time by cutting it down to its grain, or by rounding
// it either way: the two stay less than one grain apart.
bool sameTime(const struct timespec& copy, const struct timespec& source, std::int64_t grain)
{
    const std::int64_t apart = nanosecondsOf(copy) - nanosecondsOf(source);
    return (apart < 0 ? -apart : apart) < std::max<std::int64_t>(grain, 1);
}

} // namespace

SameCopy::SameCopy(const CopyContext& context)
    : m_stop(context.stop)
    , m_readBack(context)
{
}

SameCopy::~SameCopy() = default;

SysError SameCopy::compare(int folder, const char* name, int source, const struct stat& status, std::int64_t grain,
                           bool fromMedium, bool& same)
{
    same = false;
    // Most taken names hold other files: their size or time tells, before
    // anything under them is opened (a device or a FIFO never is).
    struct stat found { };
    if (::fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (!S_ISREG(found.st_mode) || found.st_size != status.st_size || !sameTime(found.st_mtim, status.st_mtim, grain))
        return {};
    const UniqueFd copy(retryOnEintr(
        [&] { return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!copy.valid())
        return {};
    struct stat opened { };
    if (::fstat(copy.get(), &opened) != 0)
        return SysError::last();
    if (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino || !S_ISREG(opened.st_mode))
        return {};
    // A FUSE server may heed O_NONBLOCK on reads.
    if (retryOnEintr([&] { return ::fcntl(copy.get(), F_SETFL, O_RDONLY); }) != 0)
        return SysError::last();
    if (!m_sourceHash) {
        m_sourceHash = std::make_unique<ContentHash>();
        m_copyHash = std::make_unique<ContentHash>();
    }
    if (const SysError error = hashAll(source, *m_sourceHash); error.failed())
        return error;
    const SysError error = fromMedium ? m_readBack.read(copy.get(), *m_copyHash) : hashAll(copy.get(), *m_copyHash);
    if (error.failed())
        return error;
    same = m_sourceHash->bytes() == static_cast<std::uint64_t>(status.st_size)
        && m_copyHash->bytes() == m_sourceHash->bytes() && m_copyHash->value() == m_sourceHash->value();
    return {};
}

// Reads the file open as fd from its start to its end into hash, which is
// reset first, looking at the stop flag between pieces.
SysError SameCopy::hashAll(int fd, ContentHash& hash)
{
    hash.reset();
    if (m_buffer.empty())
        m_buffer.resize(pieceBytes);
    for (;;) {
        if (stopping())
            return SysError(ECANCELED);
        const auto offset = static_cast<off_t>(hash.bytes());
        const ssize_t got = retryOnEintr([&] { return ::pread(fd, m_buffer.data(), m_buffer.size(), offset); });
        if (got < 0)
            return SysError::last();
        if (got == 0)
            return {};
        hash.add(m_buffer.data(), static_cast<std::size_t>(got));
    }
}

} // namespace platform
