#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file lists' order: digit runs by value, the rest by case-folded text,
// ties by the exact bytes. The same on every machine.
class NaturalOrder {
public:
    static bool less(std::string_view a, std::string_view b);  // the one total order
    static void sort(std::vector<std::string>& names);          // same order; sort keys computed once per name
};

} // namespace platform
