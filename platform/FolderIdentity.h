#pragma once

#include "platform/SysError.h"

#include <string>

#include <sys/types.h>

namespace platform {

// Which folder a path led to at one moment: its device and inode. A mount
// point shows another identity once its drive is unmounted, so comparing the
// two tells whether a path still leads to the folder the user chose.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    // Reads the identity of the folder at nativePath, following symbolic
    // links; on failure identity keeps what it held.
    [[nodiscard]] static SysError read(const std::string& nativePath, FolderIdentity& identity);
    // The same for a folder already open as fd (O_PATH is enough).
    [[nodiscard]] static SysError read(int fd, FolderIdentity& identity);

    bool operator==(const FolderIdentity&) const = default;
};

} // namespace platform
