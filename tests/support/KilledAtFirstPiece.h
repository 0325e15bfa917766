#pragma once

#include "platform/CopyObserver.h"

#include <cstdint>

#include <unistd.h>

// For a copy in a child process that the parent kills mid-copy: tells the
// parent through a pipe once the first piece of data has landed, then waits
// to be killed.
class KilledAtFirstPiece : public platform::CopyObserver {
public:
    explicit KilledAtFirstPiece(int signalFd)
        : m_signalFd(signalFd)
    {
    }
    void Copied(std::uint64_t) override
    {
        const char ready = 'r';
        if (::write(m_signalFd, &ready, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }

private:
    int m_signalFd;
};
