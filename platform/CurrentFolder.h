#pragma once

#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <string>

namespace platform {

// The process current folder.
class CurrentFolder {
public:
    static SysError enter(const std::string& nativePath); // chdir
    static SysError read(FolderPath& folder); // getcwd, any length
    // Moves the process to the root folder, which no unmount takes away, so
    // that the process holds no folder on a drive the user may unmount.
    static SysError leave();
};

} // namespace platform
