#pragma once

#include <cstdint>
#include <string>

// One copy's name, and the text in front of its number that the next copy of
// the same run carries over when its number is 0 or less.
struct CopyName {
    std::string name;
    std::string prefix;
};

// Builds the copy name: prefix, decimal number, extension. From 1 up the prefix
// is the collection name padded with zeros to five digits; for 0 and less the
// previous copy's prefix is kept. It neither looks at nor refuses any name.
[[nodiscard]] CopyName MakeCopyName(const std::string& collection, std::int32_t number, const std::string& extension,
                                    const std::string& previousPrefix);
