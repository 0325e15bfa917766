#pragma once

#include "platform/Drive.h"
#include "platform/FolderPath.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The drive letters this machine shows: C: for the root file system, then
// D: to Z: for media and network shares, built from the mount table.
class DriveTable {
public:
    // The table of a machine with nothing mounted but its root: C: at "/".
    DriveTable();

    // Builds the table from root's proc/self/mountinfo, sys/block and dev/disk/by-label
    // ("/" is the real system), lettering D: onwards in ascending order of mount point.
    static DriveTable read(const std::string& root = "/");
    // The same, read again after the mounts changed: a drive still mounted where
    // previous had it keeps its letter, and each new one takes the lowest letter
    // free from D:, in ascending order of mount point.
    static DriveTable read(const std::string& root, const DriveTable& previous);

    const std::vector<Drive>& drives() const; // ascending letters, C: first
    const Drive* find(char letter) const; // either case; nullptr when absent
    const Drive& driveOf(const FolderPath& folder) const; // longest mount-point prefix (whole components); C: otherwise
    // The mount that holds folder, lettered or not: the mount whose point is
    // the longest prefix of its path (whole components), with its drive's
    // letter, or letter 0 past Z: and for mounts outside the media folders.
    // C: when the table knows no mounts.
    const Drive& mountOf(const FolderPath& folder) const;
    std::string windowsForm(const FolderPath& folder) const; // "C:\home\ann", "D:\" for D:'s root
    std::optional<FolderPath>
    nativePath(std::string_view text) const; // "C:\" -> "/", "d:" -> D:'s root, "C:\home\ann" -> "/home/ann"; nullopt
                                             // for an unknown letter or a text without "X:"

    bool operator==(const DriveTable&) const = default;

private:
    std::vector<Drive> m_drives;
    // Every mount point of the mount table, in ascending order of path.
    std::vector<Drive> m_mounts;
};

} // namespace platform
