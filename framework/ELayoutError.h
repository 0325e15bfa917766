#pragma once

#include <stdexcept>
#include <string>

// A layout that cannot be read: its message names the layout and the line,
// "main.layout:12: TEdit has no property Colour".
class ELayoutError : public std::runtime_error {
public:
    ELayoutError(const std::string& source, int line, const std::string& problem);

    int Line() const { return m_line; }

private:
    int m_line;
};
