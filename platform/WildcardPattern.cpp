#include "platform/WildcardPattern.h"

namespace platform {

WildcardPattern::WildcardPattern(std::string_view)
    : m_matchesAll(true)
{
}

bool WildcardPattern::matches(std::string_view) const
{
    return m_matchesAll;
}

std::string WildcardPattern::fold(std::string_view utf8)
{
    return std::string(utf8);
}

} // namespace platform
