#pragma once

#include "platform/SysError.h"

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace platform {

// Which folder a path led to at one moment. Device and inode alone repeat
// when a new file system is mounted where another was (a tmpfs mounted anew,
// another card of the same make in the same reader), so the identity also
// holds the mount's id, never reused where the kernel has unique mount ids,
// and the file system's own id (statfs's f_fsid, which ext4, btrfs and tmpfs
// derive from the volume's UUID). Comparing two identities tells whether a
// path still leads to the folder the user chose.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // 0 where the system does not tell.
    std::uint64_t mountId = 0;
    std::uint64_t fileSystemId = 0;
    // Set by whoever keeps the identity once it learns, from the mount table,
    // that the mount under the folder went away since it was read. No reading
    // sets it, so an identity marked so equals no folder any more.
    bool mountLeft = false;

    // Reads the identity of the folder at nativePath, following symbolic
    // links; on failure identity keeps what it held.
    [[nodiscard]] static SysError read(const std::string& nativePath, FolderIdentity& identity);
    // The same for a folder already open as fd (O_PATH is enough).
    [[nodiscard]] static SysError read(int fd, FolderIdentity& identity);

    bool operator==(const FolderIdentity&) const = default;
};

} // namespace platform
