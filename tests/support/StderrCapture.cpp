/*
 * Points standard error at a file from construction until finish or destruction, then puts back
 * the descriptor saved by dup; finish also returns the file's text. restore runs at most once,
 * since it marks the saved descriptor as used.
 */
#include "tests/support/StderrCapture.h"

#include "tests/support/TestDir.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

StderrCapture::StderrCapture(const std::string& path)
    : m_path(path)
    , m_saved(::dup(STDERR_FILENO))
{
    // Both streams are flushed first so text buffered before the capture still goes to the old
    // standard error.
    std::cerr.flush();
    std::fflush(stderr);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_saved < 0 || file < 0 || ::dup2(file, STDERR_FILENO) < 0)
        throw std::runtime_error("cannot capture standard error");
    ::close(file);
}

StderrCapture::~StderrCapture()
{
    restore();
}

std::string StderrCapture::finish()
{
    restore();
    return TestDir::readFile(m_path);
}

void StderrCapture::restore()
{
    if (m_saved < 0)
        return;
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
}
