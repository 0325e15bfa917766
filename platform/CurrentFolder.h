#pragma once

#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <string>

namespace platform {

// The process current folder.
class CurrentFolder {
public:
    static SysError enter(const std::string& nativePath);   // chdir
    static SysError read(FolderPath& folder);               // getcwd, any length
};

} // namespace platform
