#include "panels/DeadlineCall.h"

#include "framework/THeldInputLoop.h"
#include "panels/LiveDriveTable.h"

#include <QCoreApplication>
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

// Most calls return well within this; waiting for them without an event loop
// keeps everything exactly as if the call had been made on this thread.
constexpr auto quickWait = std::chrono::milliseconds(40);

// One call, shared by the waiting thread and the worker, which may outlive it.
struct Call {
    std::function<void()> work;
    std::string mount;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The waiting thread gave up on the call at its deadline.
    bool abandoned = false;
    THeldInputLoop* loop = nullptr;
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

std::string mountOf(const platform::FolderPath& place)
{
    return LiveDriveTable::system().Table().mountOf(place).mountPoint;
}

void runCall(const std::shared_ptr<Call>& call)
{
    call->work();
    bool abandoned = false;
    {
        const std::lock_guard lock(call->mutex);
        call->done = true;
        abandoned = call->abandoned;
        if (call->loop != nullptr)
            call->loop->Quit();
    }
    call->finished.notify_all();
    if (abandoned)
        stuckMounts().release(call->mount);
}

// Runs the held-input loop until the call is done or the deadline has passed.
void waitHeld(Call& call, std::chrono::steady_clock::time_point deadline)
{
    THeldInputLoop loop;
    {
        const std::lock_guard lock(call.mutex);
        if (call.done)
            return;
        call.loop = &loop;
    }
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    QTimer::singleShot(std::max<std::chrono::milliseconds::rep>(left.count(), 0), &loop, [&loop] { loop.Quit(); });
    loop.Exec();
    const std::lock_guard lock(call.mutex);
    call.loop = nullptr;
}

} // namespace

bool DeadlineCall::Run(const platform::FolderPath& place, std::function<void()> work)
{
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    call->mount = mountOf(place);
    StuckMounts& stuck = stuckMounts();
    {
        const std::lock_guard lock(stuck.mutex);
        if (stuck.mounts.contains(call->mount))
            return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Deadline);
    try {
        std::thread([call] { runCall(call); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::unique_lock lock(call->mutex);
        if (call->finished.wait_for(lock, quickWait, [&] { return call->done; }))
            return true;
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

std::shared_ptr<void> DeadlineCall::MarkStuck(const platform::FolderPath& place)
{
    std::string mount = mountOf(place);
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
