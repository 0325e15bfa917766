#pragma once

#include "platform/FolderPath.h"

#include <functional>
#include <memory>

// Runs one of the panels' file-system calls on a worker thread and waits for
// it while the windows go on painting and answering the window manager, the
// user's input held until the call is over (as during a copy run). A disk
// that stalls (a stopped FUSE server, a network share gone quiet) then costs
// the window nothing: past the deadline the call is left to return on its own
// and the caller treats the place as a drive that is not ready. While such a
// call waits, every later call on the same mount is refused at once, so a
// stuck mount holds one thread, never more.
class DeadlineCall {
public:
    // Milliseconds a call may take before its place counts as not ready.
    static constexpr int Deadline = 2000;

    // Runs work for a call on the mount that holds place. True once work has
    // returned: its results can be used as if it had run on this thread.
    // False when it is still running at the deadline, when an earlier call on
    // that mount is still stuck (work is then not run at all) or when no
    // thread can be started. work must own what it touches, since it may
    // outlive the caller.
    static bool Run(const platform::FolderPath& place, std::function<void()> work);

    // Counts the mount that holds place as stuck, as a call past its
    // deadline does, until the mark is let go of (from any thread): work
    // elsewhere that waits in a call on that mount, such as an abandoned copy
    // run. Calls on the mount are refused at once meanwhile.
    static std::shared_ptr<void> MarkStuck(const platform::FolderPath& place);
};
