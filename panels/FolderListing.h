#pragma once

#include "platform/FolderIdentity.h"
#include "platform/FolderPath.h"

#include <optional>
#include <string>
#include <vector>

// One reading of a folder, put in the order the panels show it: the
// subfolders as the folder list has them and the regular files that a mask
// lets through as the file list has them. It touches no widget and no shared
// state, so the reading, the sort keys and the sorting all happen on the
// worker thread that reads the folder, and the window's thread only takes
// the lists.
class FolderListing {
public:
    // Reads folder once: its subfolders when withFolders, its files when a
    // mask is given. The subfolders come in the user's language, letter case
    // ignored, numbers by value, equal names by their bytes; the files in
    // the file lists' natural order. A mask is one or more patterns separated
    // by ";", and a name that two patterns match is listed twice. A folder
    // that cannot be read lists nothing.
    static FolderListing read(const platform::FolderPath& folder, bool withFolders,
                              const std::optional<std::string>& mask);
    // Sets up the collations on a thread of its own, once per process: the
    // first sort loads them from the system's Unicode data, which takes the
    // first reading a few milliseconds. Called while the window is being
    // built, it spares the window's first wait for a folder.
    static void Prepare();

    std::vector<std::string> folders;
    std::vector<std::string> files;
    // The folder the names were read from, taken from the folder open for
    // the reading; none where it could not be read.
    std::optional<platform::FolderIdentity> identity;
};
