#pragma once

#include "platform/SysError.h"
#include "platform/UniqueFd.h"

namespace platform {

// A descriptor that turns readable once any thread rings it, and stays so:
// an event loop waits on it for work done on another thread, and the memory
// checkers see the ring and the wait as the hand-over they are (an eventfd).
class WakeUpFd {
public:
    // Makes the descriptor; until then it is not valid.
    [[nodiscard]] SysError open();
    int fd() const { return m_fd.get(); }
    bool valid() const { return m_fd.valid(); }
    // Makes the descriptor readable. Safe from any thread while it is open.
    SysError ring() const;

private:
    UniqueFd m_fd;
};

} // namespace platform
