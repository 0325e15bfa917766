#pragma once

#include "platform/FolderIdentity.h"
#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Reads the names in one folder, as the file and folder lists show them.
class DirectorySearch {
public:
    // Regular files after following links, names not starting with '.', in directory order (no sorting).
    static SysError files(const FolderPath& folder, std::vector<std::string>& names);
    // Subfolders (links to folders followed), names not starting with '.', in directory order.
    static SysError folders(const FolderPath& folder, std::vector<std::string>& names);
    // Both in one reading of the folder, each as above. On failure both are left empty.
    // With identity, also the identity of the folder the names were read from,
    // taken from the folder open for the reading; none where that cannot be read.
    static SysError entries(const FolderPath& folder, std::vector<std::string>& files,
                            std::vector<std::string>& folders, std::optional<FolderIdentity>* identity = nullptr);
};

} // namespace platform
