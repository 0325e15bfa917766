#pragma once

#include <stdexcept>
#include <string>

// The base of the program's own errors. The error box shows the message of any
// std::exception that reaches it, this kind or another.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message)
    {
    }
};
