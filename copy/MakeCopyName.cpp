/*
 * Joins a prefix, the decimal number and the extension into one copy name, and returns the prefix
 * so the run's next copy can reuse it.
 */
#include "copy/MakeCopyName.h"

CopyName MakeCopyName(const std::string& collection, std::int32_t number, const std::string& extension,
                      const std::string& previousPrefix)
{
    const std::string digits = std::to_string(number);
    CopyName copy;
    if (number >= 1) {
        copy.prefix = collection;
        // Collection "IMG" with 42 gives prefix "IMG000" and name "IMG00042"; five or more digits
        // get no zeros.
        if (digits.size() < 5)
            copy.prefix.append(5 - digits.size(), '0');
    } else {
        copy.prefix = previousPrefix;
    }
    copy.name.reserve(copy.prefix.size() + digits.size() + extension.size());
    copy.name = copy.prefix;
    copy.name += digits;
    copy.name += extension;
    return copy;
}
