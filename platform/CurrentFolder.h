#pragma once

#include "platform/FolderPath.h"
#include "platform/SysError.h"

namespace platform {

// The process current folder, where the program was started: the folder
// lists start there. Nothing in the program moves it (FolderResolver finds
// where a path leads instead).
class CurrentFolder {
public:
    static SysError read(FolderPath& folder); // getcwd, any length
};

} // namespace platform
