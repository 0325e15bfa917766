#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file-name pattern: "*" any run, "?" one character, the rest literal,
// compared without regard to letter case. "*.*" matches every name.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern); // folded once here
    bool matches(std::string_view name) const;
    static std::string
    fold(std::string_view utf8); // Unicode simple case folding of UTF-8; invalid bytes kept as they are

private:
    std::vector<char32_t> m_pattern;
    bool m_matchesAll = false;
};

} // namespace platform
