#pragma once

#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <string>

namespace platform {

// Finds the folder a path leads to, as entering it and asking where the
// process is would, without moving the process: its current folder is one
// for every thread, the copy's included.
class FolderResolver {
public:
    // Resolves nativePath, links followed, to the folder it leads to, named
    // as the system names it and with its identity. Fails as chdir would, and
    // then leaves folder as it was: ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, or
    // EACCES where the folder or one on the way to it may not be searched.
    // When the system cannot name the folder (removed meanwhile, or outside
    // this process's root), folder becomes nativePath as given, without an
    // identity. Nothing is held open once it returns.
    [[nodiscard]] static SysError resolve(const std::string& nativePath, FolderPath& folder);
};

} // namespace platform
