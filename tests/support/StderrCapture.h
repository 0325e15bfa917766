#pragma once

#include <string>

// Points standard error at a file for as long as it lives and hands back what
// was written to it.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path);
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture();

    // Gives standard error back and returns what the capture caught.
    std::string finish();

private:
    void restore();

    std::string m_path;
    int m_saved;
};
