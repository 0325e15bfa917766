#include "panels/DeadlineCall.h"

#include "framework/THeldInputLoop.h"
#include "panels/LiveDriveTable.h"
#include "platform/WakeUpFd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace {

// One call, shared by the waiting thread and the worker, which may outlive it.
struct Call {
    std::function<void()> work;
    std::string mount;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The waiting thread gave up on the call at its deadline.
    bool abandoned = false;
    // Rung by the worker once the call is done. The waiting thread's event
    // loop wakes on it and that thread ends its own held-input loop, so no Qt
    // object is touched by both threads.
    platform::WakeUpFd wake;
};

// The mounts whose call outlived its deadline, or that other work marked
// stuck, once for each. Never destroyed: a stuck call may return while the
// program is ending.
struct StuckMounts {
    std::mutex mutex;
    std::multiset<std::string> mounts;

    void release(const std::string& mount)
    {
        const std::lock_guard lock(mutex);
        if (const auto found = mounts.find(mount); found != mounts.end())
            mounts.erase(found);
    }
};

StuckMounts& stuckMounts()
{
    static auto* stuck = new StuckMounts;
    return *stuck;
}

void runCall(const std::shared_ptr<Call>& call)
{
    call->work();
    bool abandoned = false;
    {
        const std::lock_guard lock(call->mutex);
        call->done = true;
        abandoned = call->abandoned;
    }
    call->finished.notify_all();
    // A ring that fails leaves the waiting thread to its deadline.
    (void)call->wake.ring();
    if (abandoned)
        stuckMounts().release(call->mount);
}

// Runs the held-input loop until the call is done or the deadline has passed.
void waitHeld(Call& call, std::chrono::steady_clock::time_point deadline)
{
    THeldInputLoop loop;
    QSocketNotifier rung(call.wake.fd(), QSocketNotifier::Read);
    QObject::connect(&rung, &QSocketNotifier::activated, &loop, [&loop, &rung] {
        rung.setEnabled(false);
        loop.Quit();
    });
    {
        const std::lock_guard lock(call.mutex);
        if (call.done)
            return;
    }
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    QTimer::singleShot(std::max<std::chrono::milliseconds::rep>(left.count(), 0), &loop, [&loop] { loop.Quit(); });
    loop.Exec();
}

} // namespace

// The held-input loop runs from the start of the wait: even a call that
// returns in a few milliseconds, such as reading a folder of a hundred thousand
// files, then never keeps the window from answering.
bool DeadlineCall::runOn(const std::string& mount, std::function<void()> work)
{
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    call->mount = mount;
    StuckMounts& stuck = stuckMounts();
    {
        const std::lock_guard lock(stuck.mutex);
        if (stuck.mounts.contains(call->mount))
            return false;
    }
    if (call->wake.open().failed())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Deadline);
    try {
        std::thread([call] { runCall(call); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    if (QCoreApplication::instance() != nullptr) {
        waitHeld(*call, deadline);
    } else {
        std::unique_lock lock(call->mutex);
        call->finished.wait_until(lock, deadline, [&] { return call->done; });
    }
    // Marked under the call's lock, so that a worker finishing now either is
    // seen done here or finds itself abandoned and clears its mount.
    const std::lock_guard lock(call->mutex);
    if (call->done)
        return true;
    call->abandoned = true;
    const std::lock_guard stuckLock(stuck.mutex);
    stuck.mounts.insert(call->mount);
    return false;
}

bool DeadlineCall::Run(const platform::FolderPath& place, std::function<void()> work)
{
    return runOn(LiveDriveTable::system().Table().mountOf(place).mountPoint, std::move(work));
}

std::shared_ptr<void> DeadlineCall::MarkStuck(const platform::FolderPath& place)
{
    return MarkStuck(LiveDriveTable::system().Table(), place);
}

std::shared_ptr<void> DeadlineCall::MarkStuck(const platform::DriveTable& drives, const platform::FolderPath& place)
{
    std::string mount = drives.mountOf(place).mountPoint;
    StuckMounts& stuck = stuckMounts();
    {
        const std::lock_guard lock(stuck.mutex);
        stuck.mounts.insert(mount);
    }
    return std::shared_ptr<std::string>(new std::string(std::move(mount)), [](const std::string* marked) {
        stuckMounts().release(*marked);
        delete marked;
    });
}
