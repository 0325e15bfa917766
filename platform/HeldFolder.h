#pragma once

#include "platform/FileStamp.h"
#include "platform/FolderIdentity.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <string>

namespace platform {

// A folder held open (O_PATH) for work by name inside it: once it is open, a
// symbolic link, a rename or a mount put in place of its path changes nothing
// of what the names inside lead to.
class HeldFolder {
public:
    // Opens the folder at nativePath and checks that it is the folder that
    // identity names: ENODEV when it is not (the path leads to another folder,
    // another disk is mounted there, or its disk was unmounted or mounted
    // again since), the folder's errno when it cannot be opened.
    [[nodiscard]] SysError open(const std::string& nativePath, const FolderIdentity& identity);
    bool isOpen() const { return m_fd.valid(); }

    // The stamp of the entry called name inside, as FileStamp::read.
    [[nodiscard]] SysError stamp(const char* name, FileStamp& stamp) const;
    // Opens the entry called name inside for reading, never through a
    // symbolic link and never waiting on a FIFO.
    [[nodiscard]] SysError openFile(const char* name, UniqueFd& file) const;
    // Removes the file called name inside (unlinkat); never a folder.
    [[nodiscard]] SysError remove(const char* name) const;
    // Writes the folder's whole file system out to its medium (syncfs).
    [[nodiscard]] SysError flush() const;

private:
    UniqueFd m_fd;
};

} // namespace platform
