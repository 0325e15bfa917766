#include "platform/WildcardPattern.h"

#include "platform/CaseFold.h"

namespace platform {

WildcardPattern::WildcardPattern(std::string_view pattern)
    : m_matchesAll(pattern == "*.*")
{
    m_pattern.reserve(pattern.size());
    std::size_t pos = 0;
    while (pos < pattern.size())
        m_pattern.push_back(CaseFold::next(pattern, pos));
}

bool WildcardPattern::matches(std::string_view name) const
{
    if (m_matchesAll)
        return true;
    // Greedy match with one remembered star: on a mismatch the last star takes
    // one more character and matching resumes after it. No earlier star ever
    // needs to be revisited, so the work is at most pattern length times name
    // length, whatever the pattern.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t afterStar = 0;
    std::size_t starName = 0;
    bool haveStar = false;
    while (n < name.size()) {
        if (p < m_pattern.size() && m_pattern[p] == U'*') {
            afterStar = ++p;
            starName = n;
            haveStar = true;
            continue;
        }
        std::size_t next = n;
        const char32_t c = CaseFold::next(name, next);
        if (p < m_pattern.size() && (m_pattern[p] == U'?' || m_pattern[p] == c)) {
            ++p;
            n = next;
            continue;
        }
        if (!haveStar)
            return false;
        CaseFold::skip(name, starName);
        p = afterStar;
        n = starName;
    }
    while (p < m_pattern.size() && m_pattern[p] == U'*')
        ++p;
    return p == m_pattern.size();
}

std::string WildcardPattern::fold(std::string_view utf8)
{
    return CaseFold::fold(utf8);
}

} // namespace platform
