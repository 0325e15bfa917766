#pragma once

#include "platform/SysError.h"

struct libmnt_monitor;

namespace platform {

// Tells when this process's mount table changes: libmount's monitor of the
// kernel's table, whose descriptor turns readable while a change waits. It
// only says that something changed; the drive table is read again for what.
class MountMonitor {
public:
    MountMonitor() = default;
    ~MountMonitor();
    MountMonitor(const MountMonitor&) = delete;
    MountMonitor& operator=(const MountMonitor&) = delete;

    // Starts watching the mount namespace the process is in at this moment.
    [[nodiscard]] SysError open();
    // The descriptor to wait on for reading; -1 until open succeeded.
    int fd() const { return m_fd; }
    // Takes every change that waits, so that the descriptor is quiet again,
    // and sets changed when there was at least one. After an error the
    // descriptor may stay readable, so the caller had better stop waiting on it.
    [[nodiscard]] SysError takeChanges(bool& changed);

private:
    libmnt_monitor* m_monitor = nullptr;
    int m_fd = -1;
};

} // namespace platform
