#pragma once

#include <string>
#include <string_view>

namespace platform {

// A folder written the Windows way ("C:\", "d:", "C:\home\ann"), as a path
// arrives as text. A type of its own, so that a native path can never be
// taken for one by accident; DriveTable::nativePath turns it into a native path.
class WindowsPath {
public:
    explicit WindowsPath(std::string_view text)
        : m_text(text)
    {
    }

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace platform
