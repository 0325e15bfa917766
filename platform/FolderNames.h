#pragma once

#include "platform/SysError.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace platform {

// The names one folder holds, hidden ones too, told apart as the folder's
// file system tells them apart: byte for byte, or without regard to letter
// case, as FAT, exFAT and NTFS do, and ext4 and f2fs in a folder with case
// folding on.
class FolderNames {
public:
    // Reads the names of the folder at path. caseBlind says that the file
    // system ignores letter case everywhere; otherwise the folder itself is
    // asked whether it folds case (FS_CASEFOLD_FL). On failure names keeps
    // what it held.
    [[nodiscard]] static SysError read(const std::string& path, bool caseBlind, FolderNames& names);

    // Whether the folder holds an entry that the name would reach.
    bool holds(std::string_view name) const;

private:
    std::string keyOf(std::string_view name) const;

    std::unordered_set<std::string> m_keys;
    bool m_caseBlind = false;
};

} // namespace platform
