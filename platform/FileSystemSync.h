#pragma once

#include "platform/FolderPath.h"
#include "platform/SysError.h"

namespace platform {

// Writes out what the system still holds in memory for a file system.
class FileSystemSync {
public:
    // Flushes the whole file system the folder lies on (syncfs) and returns
    // once its data and metadata have reached the medium, or the error.
    [[nodiscard]] static SysError flush(const FolderPath& folder);
};

} // namespace platform
