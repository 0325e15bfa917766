#include "tests/support/StopAndWait.h"

#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// How many threads of a process are stopped and how many still run, as one
// look at /proc found them; a thread that has ended, or is gone between the
// listing and the look, counts as neither.
struct ThreadCensus {
    bool found = false;
    int stopped = 0;
    int running = 0;
};

std::string readSmallFile(const std::string& path)
{
    const platform::UniqueFd fd(platform::retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return {};
    std::string text(1024, '\0');
    const ssize_t got = platform::retryOnEintr([&] { return ::read(fd.get(), text.data(), text.size()); });
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// The state letter of /proc/.../stat: the first field after the command
// name, which is in parentheses and may itself hold any character.
char stateOf(const std::string& stat)
{
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

ThreadCensus countThreads(pid_t pid)
{
    ThreadCensus census;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr)
        return census;
    census.found = true;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::atoi(entry->d_name) <= 0)
            continue;
        switch (stateOf(readSmallFile(tasks + "/" + entry->d_name + "/stat"))) {
        case 'T':
        case 't':
            ++census.stopped;
            break;
        case 'Z':
        case 'X':
        case '\0':
            break;
        default:
            ++census.running;
        }
    }
    ::closedir(folder);
    return census;
}

} // namespace

std::string stopAndWait(pid_t pid, std::chrono::milliseconds limit)
{
    // kill takes 0 and below as process groups, this test's own among them.
    if (pid <= 0)
        return "no process to stop";
    std::string name = readSmallFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    const std::string process = (name.empty() ? std::string("process") : name) + " (pid " + std::to_string(pid) + ")";
    if (::kill(pid, SIGSTOP) != 0)
        return "cannot send SIGSTOP to " + process + ": " + std::strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A thread may start another just before it stops, after the listing was
    // read; the new one stops too, and a second look, listed after every
    // thread of the first was seen stopped, finds it.
    int stoppedLooks = 0;
    for (;;) {
        const ThreadCensus census = countThreads(pid);
        if (!census.found || census.stopped + census.running == 0)
            return process + " ended instead of stopping";
        if (census.running == 0) {
            if (++stoppedLooks == 2)
                return {};
            continue;
        }
        stoppedLooks = 0;
        if (std::chrono::steady_clock::now() > deadline)
            return process + ": " + std::to_string(census.running) + " of "
                + std::to_string(census.running + census.stopped) + " threads still ran "
                + std::to_string(limit.count()) + " ms after SIGSTOP";
        ::usleep(1000);
    }
}
