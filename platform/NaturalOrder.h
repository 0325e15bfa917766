#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file lists' order: digit runs by value, the text around them by the ICU
// collation of Russian with letter case ignored, ties by the exact bytes. One
// total order, the same on every machine whatever the user's locale.
class NaturalOrder {
public:
    // The one total order. Throws std::runtime_error when ICU has no Russian
    // collation, since any other order would number the files differently.
    static bool less(std::string_view a, std::string_view b);
    // The same order; the sort key is computed once per name.
    static void sort(std::vector<std::string>& names);
};

} // namespace platform
