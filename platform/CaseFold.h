#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Unicode simple case folding of UTF-8 text, one character at a time. Names
// are bytes: a byte that does not start a valid UTF-8 sequence counts as one
// character of its own and folds to itself.
class CaseFold {
public:
    // The folded character at pos, and pos moved past it. An invalid byte b is
    // returned as the lone surrogate 0xDC00 + b, which no valid text produces.
    static char32_t next(std::string_view text, std::size_t& pos);
    // Moves pos past one character, the same way next() counts them.
    static void skip(std::string_view text, std::size_t& pos);
    static char32_t foldChar(char32_t c);
    // Appends c as UTF-8; an invalid byte from next() goes back as that byte.
    static void append(std::string& out, char32_t c);
    static std::string fold(std::string_view text);
};

} // namespace platform
