#include "platform/CaseFold.h"

#include <locale.h>
#include <wctype.h>

namespace platform {

namespace {

constexpr char32_t invalidByteBase = 0xDC00;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes one character without folding. Overlong forms, surrogates and
// values past U+10FFFF are invalid, so each valid text has one decoding.
char32_t decode(std::string_view text, std::size_t& pos)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    const std::size_t left = text.size() - pos;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    if (length == 0 || left < length || byteAt(pos + 1) < low || byteAt(pos + 1) > high) {
        ++pos;
        return invalidByteBase + lead;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(byteAt(pos + i))) {
            ++pos;
            return invalidByteBase + lead;
        }
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (byteAt(pos + i) & 0x3F);
    pos += length;
    return c;
}

// glibc builds C.UTF-8 in, so this does not depend on installed locales or on
// the process's own locale. Null when even that is missing: ASCII folding only.
locale_t utf8Locale()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

} // namespace

char32_t CaseFold::next(std::string_view text, std::size_t& pos)
{
    return foldChar(decode(text, pos));
}

void CaseFold::skip(std::string_view text, std::size_t& pos)
{
    decode(text, pos);
}

char32_t CaseFold::foldChar(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (c >= invalidByteBase + 0x80 && c <= invalidByteBase + 0xFF)
        return c;
    // Lowering the upper case catches the letters whose folding differs from
    // their lower case (long s, final sigma, Kelvin sign). The dotted capital I
    // and the dotless small i have no simple folding and stay apart from "i".
    if (c == 0x130 || c == 0x131)
        return c;
    const locale_t locale = utf8Locale();
    if (locale == locale_t(nullptr))
        return c;
    const auto upper = ::towupper_l(static_cast<wint_t>(c), locale);
    return static_cast<char32_t>(::towlower_l(upper, locale));
}

void CaseFold::append(std::string& out, char32_t c)
{
    const auto put = [&](char32_t value) { out += static_cast<char>(static_cast<unsigned char>(value)); };
    if (c < 0x80) {
        put(c);
    } else if (c >= invalidByteBase + 0x80 && c <= invalidByteBase + 0xFF) {
        put(c - invalidByteBase);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::string CaseFold::fold(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size())
        append(out, next(text, pos));
    return out;
}

} // namespace platform
