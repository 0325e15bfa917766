#pragma once

#include "platform/DriveTable.h"
#include "platform/FolderPath.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

    // Runs work for a call on the mount that holds place, as drives (the
    // table the panel was given) has it, and returns what work returned.
    // Nothing when work is still running at the deadline, when an earlier call
    // on that mount is still stuck (work is then not run at all) or when no
    // thread or descriptor can be had for it. work runs on the worker thread
    // and must own what it touches, since it may outlive the caller.
    template <typename Work>
    static std::optional<std::invoke_result_t<Work&>> Get(const platform::DriveTable& drives,
                                                          const platform::FolderPath& place, Work work)
    {
        using Result = std::invoke_result_t<Work&>;
        // The worker writes the result before it marks the call done, and the
        // caller reads it only once it has seen that mark.
        auto result = std::make_shared<std::optional<Result>>();
        if (!runOn(drives.mountOf(place).mountPoint,
                   [result, work = std::move(work)]() mutable { result->emplace(work()); }))
            return std::nullopt;
        return std::move(*result);
    }

    // Runs work as Get does, by the machine's own drive table, and tells
    // whether it returned: its results can then be used as if it had run on
    // this thread.
    static bool Run(const platform::FolderPath& place, std::function<void()> work);

    // Counts the mount that holds place in drives as stuck, as a call past
    // its deadline does, until the mark is let go of (from any thread): work
    // elsewhere that waits in a call on that mount, such as an abandoned copy
    // run. Calls on the mount are refused at once meanwhile.
    static std::shared_ptr<void> MarkStuck(const platform::DriveTable& drives, const platform::FolderPath& place);
    // The same by the machine's own drive table, which the window's panels use.
    static std::shared_ptr<void> MarkStuck(const platform::FolderPath& place);

private:
    static bool runOn(const std::string& mount, std::function<void()> work);
};
