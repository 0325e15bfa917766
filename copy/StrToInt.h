#pragma once

#include <cstdint>
#include <string>

// Reads a whole text as a 32-bit signed integer: leading blanks, then either a
// decimal number with an optional sign, or a hexadecimal one after "$", "x",
// "X", "0x" or "0X" (at most eight significant digits, taken as two's
// complement). Nothing may follow the number. Raises EConvertError otherwise.
[[nodiscard]] std::int32_t StrToInt(const std::string& text);
