#include "platform/NaturalOrder.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace platform {

namespace {

// One sort key per name. Each digit run is first rewritten as digits whose
// collation order is the run's value (appendNumber); the rewritten name then
// gets a single ICU sort key, whose plain byte order is the order. A run is
// thus compared where it stands, as ICU places digits among the other
// characters (after punctuation and symbols, before letters), and ICU sees
// the name's text whole: letters decide first across all digit runs, then
// marks such as the diaeresis of ё, which keeps ё beside е.

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

void checkIcu(UErrorCode status, const char* what)
{
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// Russian, whose tailoring puts Cyrillic before Latin and keeps ё a variant
// of е; the second strength ignores letter case, and punctuation and spaces
// count as characters rather than being skipped.
std::unique_ptr<UCollator, CollatorCloser> openCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open("ru", &status));
    checkIcu(status, "cannot open the Russian collation");
    // ICU falls back to its root order with only a warning when the locale's
    // data is missing; that would sort differently from every other machine.
    if (status == U_USING_DEFAULT_WARNING)
        throw std::runtime_error("ICU has no data for the Russian collation");
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
    checkIcu(status, "cannot set up the Russian collation");
    return collator;
}

// Set up on first use and only read from then on.
const UCollator* collator()
{
    static const std::unique_ptr<UCollator, CollatorCloser> instance = openCollator();
    return instance.get();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Writes a count so that a larger count sorts later and no writing is the
// start of another: below 9 as one digit, otherwise a 9, the number of its
// digits written this same way, then its digits.
void appendCount(std::string& out, std::size_t count)
{
    if (count < 9) {
        out += static_cast<char>('0' + count);
        return;
    }
    const std::string digits = std::to_string(count);
    out += '9';
    appendCount(out, digits.size());
    out += digits;
}

// A digit run by value without parsing it: its length once leading zeros are
// dropped, then those digits. Runs equal in value come out alike.
void appendNumber(std::string& out, std::string_view digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    digits.remove_prefix(first == std::string_view::npos ? digits.size() : first);
    appendCount(out, digits.size());
    out += digits;
}

// Makes sort keys, reusing its buffers from name to name.
class KeyMaker {
public:
    // Appends the key of name to out. Bytes that are not UTF-8 are read as
    // U+FFFD, which ICU sorts after every letter; the exact bytes then settle
    // ties, so such names still have their one place.
    void append(std::string_view name, std::string& out);

private:
    std::string m_text;
    std::vector<UChar> m_utf16;
    std::vector<std::uint8_t> m_key;
};

void KeyMaker::append(std::string_view name, std::string& out)
{
    m_text.clear();
    std::size_t pos = 0;
    while (pos < name.size()) {
        std::size_t end = pos;
        const bool digits = isDigit(name[pos]);
        while (end < name.size() && isDigit(name[end]) == digits)
            ++end;
        if (digits)
            appendNumber(m_text, name.substr(pos, end - pos));
        else
            m_text.append(name.substr(pos, end - pos));
        pos = end;
    }
    if (m_text.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("a name too long to sort");

    // UTF-8 never takes more UTF-16 units than it has bytes.
    m_utf16.resize(m_text.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(m_utf16.data(), static_cast<int32_t>(m_utf16.size()), &length, m_text.data(),
                         static_cast<int32_t>(m_text.size()), 0xFFFD, nullptr, &status);
    checkIcu(status, "cannot read a name as UTF-8");

    if (m_key.size() < 4 * m_text.size() + 16)
        m_key.resize(4 * m_text.size() + 16);
    const auto capacity = [this] { return static_cast<int32_t>(m_key.size()); };
    int32_t size = ucol_getSortKey(collator(), m_utf16.data(), length, m_key.data(), capacity());
    if (size > capacity()) {
        m_key.resize(static_cast<std::size_t>(size));
        size = ucol_getSortKey(collator(), m_utf16.data(), length, m_key.data(), capacity());
    }
    if (size <= 0 || size > capacity())
        throw std::runtime_error("ICU cannot make a sort key");
    // Every key ends in the same zero byte, which says nothing.
    out.append(reinterpret_cast<const char*>(m_key.data()), static_cast<std::size_t>(size - 1));
}

} // namespace

bool NaturalOrder::less(std::string_view a, std::string_view b)
{
    KeyMaker maker;
    std::string keyA;
    std::string keyB;
    maker.append(a, keyA);
    maker.append(b, keyB);
    const int order = keyA.compare(keyB);
    if (order != 0)
        return order < 0;
    return a < b;
}

void NaturalOrder::sort(std::vector<std::string>& names)
{
    // All keys live in one buffer, found by their offsets.
    struct Entry {
        std::size_t offset;
        std::size_t size;
        std::size_t index;
    };
    KeyMaker maker;
    std::string keys;
    std::vector<Entry> entries(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t offset = keys.size();
        maker.append(names[i], keys);
        entries[i] = {offset, keys.size() - offset, i};
    }
    const std::string_view all = keys;
    std::sort(entries.begin(), entries.end(), [&names, all](const Entry& x, const Entry& y) {
        const int order = all.substr(x.offset, x.size).compare(all.substr(y.offset, y.size));
        if (order != 0)
            return order < 0;
        return names[x.index] < names[y.index];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Entry& entry : entries)
        sorted.push_back(std::move(names[entry.index]));
    names.swap(sorted);
}

} // namespace platform
