/*
 * Byte helpers for ASCII: hex digit values, letter case mapping, and splitting. The views split
 * returns point into the caller's text and must not outlive it.
 */
#include "platform/Ascii.h"

namespace platform {

int Ascii::hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char Ascii::upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char Ascii::lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::vector<std::string_view> Ascii::split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        // A separator at the very end leaves text empty, so the next pass adds a final empty
        // piece: "a;" gives "a", "".
        text.remove_prefix(at + 1);
    }
}

} // namespace platform
