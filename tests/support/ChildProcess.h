#pragma once

#include <QTest>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// What a child process reports about the part of a test it ran.
struct ChildVerdict {
    enum Kind { Passed, Failed, Skipped };
    Kind kind = Passed;
    std::string message;
};

// Runs part of a test in a forked child, which may change what the test
// process itself must keep: its mounts (in a private mount namespace), its
// resource limits and its signal handling. The child reports through a pipe,
// so its checks are plain code returning a verdict rather than Qt Test macros.
class ChildProcess {
public:
    using Body = std::function<ChildVerdict()>;

    static ChildVerdict pass() { return {}; }
    static ChildVerdict fail(std::string message) { return {ChildVerdict::Failed, std::move(message)}; }
    static ChildVerdict skip(std::string message) { return {ChildVerdict::Skipped, std::move(message)}; }

    static ChildVerdict run(const Body& body)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return fail(std::string("pipe: ") + std::strerror(errno));
        const pid_t child = ::fork();
        if (child == -1) {
            ::close(ends[0]);
            ::close(ends[1]);
            return fail(std::string("fork: ") + std::strerror(errno));
        }
        if (child == 0) {
            ::close(ends[0]);
            ChildVerdict verdict;
            try {
                verdict = body();
            } catch (const std::exception& error) {
                verdict = fail(std::string("exception: ") + error.what());
            }
            const std::string report = std::string(1, "PFS"[verdict.kind]) + verdict.message;
            const bool sent = ::write(ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(ends[1]);
        std::string report;
        char chunk[512];
        for (;;) {
            const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
            if (got > 0) {
                report.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got == -1 && errno == EINTR)
                continue;
            break;
        }
        ::close(ends[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
        if (WIFSIGNALED(status))
            return fail("the child was killed by signal " + std::to_string(WTERMSIG(status)));
        if (report.empty())
            return fail("the child ended without a verdict");
        const std::string message = report.substr(1);
        switch (report[0]) {
        case 'P':
            return pass();
        case 'S':
            return skip(message);
        default:
            return fail(message);
        }
    }

    // In the child: moves into a mount namespace of its own, so that what it
    // mounts is gone when it ends. Returns why that was refused (not root, no
    // CAP_SYS_ADMIN, a sandbox), or an empty text.
    static std::string enterPrivateMounts()
    {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a private mount namespace (needs root): ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return {};
    }

    // In the child: mounts a tmpfs at folder inside a private mount namespace.
    // Returns why that was refused, or an empty text when the tmpfs is in place.
    static std::string mountTmpfs(const std::string& folder, unsigned long flags, const char* options)
    {
        if (std::string refused = enterPrivateMounts(); !refused.empty())
            return refused;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return {};
    }
};

// Hands a child's verdict to Qt Test: a skip with its reason, or a failure with its message.
#define QVERIFY_CHILD(verdictExpression)                                                                               \
    do {                                                                                                               \
        const ChildVerdict verdict_ = (verdictExpression);                                                             \
        if (verdict_.kind == ChildVerdict::Skipped)                                                                    \
            QSKIP(verdict_.message.c_str());                                                                           \
        QVERIFY2(verdict_.kind == ChildVerdict::Passed, verdict_.message.c_str());                                     \
    } while (false)
