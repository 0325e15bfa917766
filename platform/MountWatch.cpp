#include "platform/MountWatch.h"

#include "platform/SysError.h"

#include <charconv>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MountWatch::MountWatch(int fd)
{
    struct statx status { };
    if (retryOnEintr([&] { return ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status); }) != 0
        || (status.stx_mask & STATX_MNT_ID) == 0)
        return;
    m_table.reset(retryOnEintr([] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
    m_mountId = status.stx_mnt_id;
    // The kernel marks a change of the table for this descriptor from its
    // opening on; the mount is looked for once, should it have gone already.
    if (m_table.valid() && !listed())
        m_gone = true;
}

// The table raises POLLPRI once after each change of the namespace's mounts,
// and poll itself takes the mark down again.
bool MountWatch::gone()
{
    if (m_gone || !m_table.valid())
        return m_gone;
    struct pollfd watched = {m_table.get(), POLLPRI, 0};
    if (retryOnEintr([&] { return ::poll(&watched, 1, 0); }) == 1 && (watched.revents & (POLLPRI | POLLERR)) != 0)
        m_gone = !listed();
    return m_gone;
}

// Whether a line of the table begins with the mount's id. A table that cannot
// be read counts as listing it: a run is stopped only on evidence.
bool MountWatch::listed()
{
    std::string text;
    char chunk[16384];
    for (off_t offset = 0;;) {
        const ssize_t got = retryOnEintr([&] { return ::pread(m_table.get(), chunk, sizeof chunk, offset); });
        if (got < 0)
            return true;
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    for (std::size_t line = 0; line < text.size();) {
        std::uint64_t id = 0;
        const auto [end, error] = std::from_chars(text.data() + line, text.data() + text.size(), id);
        if (error == std::errc() && id == m_mountId && end < text.data() + text.size() && *end == ' ')
            return true;
        const std::size_t next = text.find('\n', line);
        if (next == std::string::npos)
            break;
        line = next + 1;
    }
    return false;
}

} // namespace platform
