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

// mnt_monitor_next_change answers 0 for a change, 1 when none is left and a
// negative errno on failure; a failure ends the draining like "none left", so
// a broken monitor cannot keep the caller spinning.
bool MountMonitor::takeChanges()
{
    if (m_monitor == nullptr)
        return false;
    bool changed = false;
    for (;;) {
        const int result = retryOnEintr([&] {
            const int next = mnt_monitor_next_change(m_monitor, nullptr, nullptr);
            return next == -EINTR ? -1 : next;
        });
        if (result != 0)
            return changed;
        changed = true;
    }
}

} // namespace platform
