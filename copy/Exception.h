#pragma once

#include <stdexcept>
#include <string>

// The base of the errors that the program shows in its error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};
