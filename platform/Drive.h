#pragma once

#include <string>

namespace platform {

enum class DriveType { Removable, Fixed, Network, CdRom, RamDisk };

// One entry of the drive table: a letter standing for a mount point. The
// table also knows the mounts that have no letter, as drives with letter 0.
struct Drive {
    char letter = 'C'; // upper case, 'C' to 'Z'; 0 for a mount without one
    DriveType type = DriveType::Fixed;
    std::string mountPoint; // native path; "/" for C:
    std::string volumeLabel; // empty when there is none
    std::string remoteName; // the mount source of a network drive ("server:/export", "//server/share"), else empty
    std::string fileSystem; // the mount's type as the mount table names it ("ext4", "fuse.sshfs"); empty when unknown
    int mountId = 0; // the mount table's id of the mount; 0 when unknown

    bool operator==(const Drive&) const = default;
};

} // namespace platform
