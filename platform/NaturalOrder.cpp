#include "platform/NaturalOrder.h"

#include "platform/CaseFold.h"

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

// A sort key is a byte string whose plain byte order is the natural order,
// ties aside. Every character and every digit run becomes one element that
// starts with a class byte; elements of one class and size have one length,
// so comparing keys byte by byte compares elements one by one. Digit runs sit
// where the digits sit among the characters: after "/", before ":".
enum KeyClass : unsigned char {
    belowDigits = 1,
    digitRun = 2,
    oneByte = 3,
    twoBytes = 4,
    threeBytes = 5,
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void appendByte(std::string& key, std::uint64_t value)
{
    key += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
}

// The run's value without parsing it: its length once leading zeros are
// dropped, then its digits. Lengths below 255 take one byte, longer ones 0xFF
// and eight bytes, which keeps shorter runs first.
void appendDigitRun(std::string& key, std::string_view digits)
{
    const auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos)
        digits = {};
    else
        digits.remove_prefix(first);
    key += static_cast<char>(digitRun);
    const std::uint64_t length = digits.size();
    if (length < 0xFF) {
        appendByte(key, length);
    } else {
        appendByte(key, 0xFF);
        for (int shift = 56; shift >= 0; shift -= 8)
            appendByte(key, length >> shift);
    }
    key += digits;
}

void appendChar(std::string& key, char32_t c)
{
    if (c < '0') {
        key += static_cast<char>(belowDigits);
        appendByte(key, c);
    } else if (c <= 0xFF) {
        key += static_cast<char>(oneByte);
        appendByte(key, c);
    } else if (c <= 0xFFFF) {
        key += static_cast<char>(twoBytes);
        appendByte(key, c >> 8);
        appendByte(key, c);
    } else {
        key += static_cast<char>(threeBytes);
        appendByte(key, c >> 16);
        appendByte(key, c >> 8);
        appendByte(key, c);
    }
}

void makeKey(std::string_view name, std::string& key)
{
    key.clear();
    key.reserve(2 * name.size() + 2);
    std::size_t pos = 0;
    while (pos < name.size()) {
        if (isDigit(name[pos])) {
            std::size_t end = pos + 1;
            while (end < name.size() && isDigit(name[end]))
                ++end;
            appendDigitRun(key, name.substr(pos, end - pos));
            pos = end;
        } else {
            appendChar(key, CaseFold::next(name, pos));
        }
    }
}

} // namespace

bool NaturalOrder::less(std::string_view a, std::string_view b)
{
    std::string keyA;
    std::string keyB;
    makeKey(a, keyA);
    makeKey(b, keyB);
    const int order = keyA.compare(keyB);
    if (order != 0)
        return order < 0;
    return a < b;
}

void NaturalOrder::sort(std::vector<std::string>& names)
{
    struct Entry {
        std::string key;
        std::size_t index;
    };
    std::vector<Entry> entries(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        makeKey(names[i], entries[i].key);
        entries[i].index = i;
    }
    std::sort(entries.begin(), entries.end(), [&names](const Entry& x, const Entry& y) {
        const int order = x.key.compare(y.key);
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
