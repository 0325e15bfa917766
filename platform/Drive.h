#pragma once

#include <string>

namespace platform {

enum class DriveType { Removable, Fixed, Network, CdRom, RamDisk };

// One entry of the drive table: a letter standing for a mount point.
struct Drive {
    char letter = 'C'; // upper case, 'C' to 'Z'
    DriveType type = DriveType::Fixed;
    std::string mountPoint; // native path; "/" for C:
    std::string volumeLabel; // empty when there is none
    std::string remoteName; // the mount source of a network drive ("server:/export", "//server/share"), else empty

    bool operator==(const Drive&) const = default;
};

} // namespace platform
