#include "platform/NaturalOrder.h"

#include <algorithm>

namespace platform {

bool NaturalOrder::less(std::string_view a, std::string_view b)
{
    return a < b;
}

void NaturalOrder::sort(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end());
}

} // namespace platform
