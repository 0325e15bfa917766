#include "platform/MountMonitor.h"

#include <libmount/libmount.h>

namespace platform {

MountMonitor::~MountMonitor()
{
    // Releasing the monitor closes its descriptor as well.
    if (m_monitor != nullptr)
        mnt_unref_monitor(m_monitor);
}

// libmount reports failures as negative errno values.
SysError MountMonitor::open()
{
    if (m_monitor != nullptr)
        return SysError(EALREADY);
    libmnt_monitor* monitor = mnt_new_monitor();
    if (monitor == nullptr)
        return SysError(ENOMEM);
    if (const int result = mnt_monitor_enable_kernel(monitor, 1); result < 0) {
        mnt_unref_monitor(monitor);
        return SysError(-result);
    }
    const int fd = mnt_monitor_get_fd(monitor);
    if (fd < 0) {
        mnt_unref_monitor(monitor);
        return SysError(-fd);
    }
    m_monitor = monitor;
    m_fd = fd;
    return {};
}

// mnt_monitor_next_change answers 0 for a change, 1 when none is left (or
// what woke the descriptor was no change) and a negative errno on failure;
// an interrupted wait comes back as -EINTR, not through errno, so
// retryOnEintr does not fit and it is retried here.
SysError MountMonitor::takeChanges(bool& changed)
{
    changed = false;
    if (m_monitor == nullptr)
        return SysError(EBADF);
    for (;;) {
        int result = mnt_monitor_next_change(m_monitor, nullptr, nullptr);
        while (result == -EINTR)
            result = mnt_monitor_next_change(m_monitor, nullptr, nullptr);
        if (result < 0)
            return SysError(-result);
        if (result == 1)
            return {};
        changed = true;
    }
}

} // namespace platform
