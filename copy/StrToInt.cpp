/*
 * Converts a text to a 32-bit integer or throws EConvertError. parse strips leading spaces and
 * picks the hexadecimal reader by the prefix; otherwise the decimal reader gets the rest. Each
 * reader must use up every remaining character. Both readers write value only on success, so
 * StrToInt sees either a whole number or false.
 */
#include "copy/StrToInt.h"

#include "copy/EConvertError.h"
#include "platform/Ascii.h"

#include <string_view>

namespace {

// Decimal magnitudes up to this are accepted after a minus sign and one less without it:
// "-2147483648" passes, "2147483648" fails.
constexpr std::uint64_t int32Limit = 2147483648u; // the magnitude of INT32_MIN

bool readHex(std::string_view digits, std::int32_t& value)
{
    if (digits.empty())
        return false;
    std::uint32_t bits = 0;
    int significant = 0;
    for (const char c : digits) {
        const int digit = platform::Ascii::hexValue(c);
        if (digit < 0)
            return false;
        // Leading zeros are not counted, so "$00000000FF" is read as 255, while nine digits led by
        // a nonzero digit fail. Eight digits fill all 32 bits, so "$FFFFFFFF" gives -1.
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 8)
            return false;
        bits = (bits << 4) | static_cast<std::uint32_t>(digit);
    }
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool readDecimal(std::string_view text, std::int32_t& value)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    // The magnitude saturates just past the limit, so any number of leading
    // zeros or digits is read without overflow.
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Once past the limit the magnitude stops growing; at most it reaches 2147483648 * 10 + 9,
        // far inside 64 bits.
        if (magnitude <= int32Limit)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (magnitude > (negative ? int32Limit : int32Limit - 1))
        return false;
    const auto bits = static_cast<std::uint32_t>(magnitude);
    value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
    return true;
}

bool parse(std::string_view text, std::int32_t& value)
{
    // Only spaces are skipped; a tab, or any blank after the number, makes the text invalid.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return readHex(text.substr(1), value);
    if (text.starts_with("0x") || text.starts_with("0X"))
        return readHex(text.substr(2), value);
    return readDecimal(text, value);
}

} // namespace

std::int32_t StrToInt(const std::string& text)
{
    std::int32_t value = 0;
    if (!parse(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}
