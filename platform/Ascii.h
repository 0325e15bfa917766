#pragma once

#include <string_view>
#include <vector>

namespace platform {

// Text rules that look at ASCII bytes only and pass every other byte through,
// so UTF-8 text keeps its other characters untouched.
class Ascii {
public:
    // The value of a hexadecimal digit (either case), or -1 for any other byte.
    static int hexValue(char c);
    static char upper(char c);
    static char lower(char c);
    // The pieces of text between separators, empty ones included: "a;;b" is
    // "a", "", "b", and "" is one empty piece.
    static std::vector<std::string_view> split(std::string_view text, char separator);
};

} // namespace platform
