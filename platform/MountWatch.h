#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>

namespace platform {

// Tells whether the mount that holds a folder is still attached in this
// process's mount namespace. A mount detached lazily (umount -l, a desktop's
// eject while files are open) keeps answering for the folder held open, so
// nothing else shows it; this one looks for the mount's id in
// /proc/self/mountinfo, and only once the kernel says the table changed.
class MountWatch {
public:
    // Watches nothing: never gone.
    MountWatch() = default;
    // Watches the mount of the folder open as fd (O_PATH will do). Where the
    // mount's id or the table cannot be had, it watches nothing.
    explicit MountWatch(int fd);

    // Whether the mount has been detached since the watch began. When the
    // table has not changed this costs one poll, which does not wait.
    bool gone();

private:
    bool listed();

    UniqueFd m_table;
    std::uint64_t m_mountId = 0;
    bool m_gone = false;
};

} // namespace platform
