#pragma once

#include "platform/SysError.h"

#include <string>

namespace platform {

// Which side of a copy a failure came from: reading the source, or writing
// and naming the copy in the destination.
enum class Side { Destination, Source };

// What came of a copy, or of moving one file's data: success, or the errno
// it failed with and the side that failed.
struct CopyError {
    SysError error;
    Side side = Side::Destination;

    bool ok() const { return error.ok(); }
    bool failed() const { return error.failed(); }
    int code() const { return error.code(); }
    std::string message() const { return error.message(); }
    bool atSource() const { return failed() && side == Side::Source; }

    bool operator==(const CopyError&) const = default;
};

} // namespace platform
