#include "framework/TSignalWatcher.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> watchedSignals{SIGTERM, SIGHUP, SIGINT};

// The write end, for the handler: a plain int, since a handler may touch
// nothing else.
volatile std::sig_atomic_t writeEnd = -1;

// Only write(2), which is async-signal-safe; errno is kept for the code the
// signal interrupted. A full pipe already holds a signal to act on.
void onSignal(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    const ssize_t written = ::write(writeEnd, &byte, 1);
    (void)written;
    errno = saved;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

TSignalWatcher::TSignalWatcher()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd = ends[0];
    writeEnd = ends[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TSignalWatcher::readPipe);
    for (const int signal : watchedSignals)
        setHandler(signal, onSignal);
}

TSignalWatcher::~TSignalWatcher()
{
    if (m_notifier == nullptr)
        return;
    for (const int signal : watchedSignals)
        setHandler(signal, SIG_DFL);
    m_notifier.reset();
    ::close(writeEnd);
    writeEnd = -1;
    ::close(m_readEnd);
}

void TSignalWatcher::EndBy(int signal)
{
    setHandler(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Reached only if the signal was ignored when the program started.
    ::_exit(128 + signal);
}

void TSignalWatcher::readPipe()
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = ::read(m_readEnd, &byte, 1);
        if (got == 1) {
            emit Received(byte);
            continue;
        }
        if (got == -1 && errno == EINTR)
            continue;
        return;
    }
}
