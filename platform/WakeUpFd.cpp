#include "platform/WakeUpFd.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

// Opens a non-blocking eventfd, closed on exec; EMFILE, ENFILE or ENOMEM when
// the system has none to give.
SysError WakeUpFd::open()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return SysError::last();
    m_fd.reset(fd);
    return SysError();
}

// Adds one to the counter, which makes the descriptor readable; EBADF before
// open. The counter cannot overflow from rings that nobody reads: it holds far
// more than a program rings.
SysError WakeUpFd::ring() const
{
    const std::uint64_t one = 1;
    if (retryOnEintr([&] { return ::write(m_fd.get(), &one, sizeof one); }) != static_cast<ssize_t>(sizeof one))
        return SysError::last();
    return SysError();
}

} // namespace platform
