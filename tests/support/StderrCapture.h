#pragma once

#include "tests/support/TestDir.h"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// Points standard error at a file for as long as it lives and hands back what was written.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path)
        : m_path(path)
        , m_saved(::dup(STDERR_FILENO))
    {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_saved < 0 || file < 0 || ::dup2(file, STDERR_FILENO) < 0)
            throw std::runtime_error("cannot capture standard error");
        ::close(file);
    }
    ~StderrCapture() { restore(); }

    std::string finish()
    {
        restore();
        return TestDir::readFile(m_path);
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    std::string m_path;
    int m_saved;
};
