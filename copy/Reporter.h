#pragma once

#include "platform/FileCopier.h"

#include <string>
#include <string_view>

// The program's lines on standard error, every one in the same form:
// "tarvek: " and the message, with each control character in it written as
// \xHH, so that a file name can neither break its line nor reach the terminal
// as a command.
class Reporter {
public:
    // Writes one line in one call, so that the lines of two threads never mix.
    static void Line(std::string_view message);
    // The line as Line writes it, its line break included.
    static std::string Format(std::string_view message);
    // A path inside a message: between single quotes, so that a blank at
    // either end shows.
    static std::string Quoted(std::string_view path);
    // What to say of something a copier ran into.
    static std::string Message(const platform::FileCopier::Trouble& trouble);
};
