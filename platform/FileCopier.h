#pragma once

#include "platform/CopyObserver.h"
#include "platform/FolderPath.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

struct stat;

namespace platform {

// Copies whole files into one destination folder under new names. It never
// replaces an existing file and never leaves a partial one behind.
class FileCopier {
public:
    // Test switches that force the slower paths; everything on by default.
    struct Options {
        bool tmpFile = true;
        bool reflink = true;
        bool copyRange = true;
    };

    // Opens the destination folder once; each copy lands in it. A folder that
    // cannot be opened makes every copy fail with that folder's errno. Two
    // constructors rather than a default argument, since Options' member
    // initialisers cannot be used before the end of this class.
    explicit FileCopier(const FolderPath& destination);
    FileCopier(const FolderPath& destination, Options options);

    // Copies the regular file at sourcePath to a new file called name in the
    // destination folder, carrying over contents and, where the destination's
    // file system can hold them, permission bits (without setuid and setgid)
    // and the access and modification times. Returns the
    // failure's errno: EEXIST when the name is taken (even by a dangling
    // symbolic link), EINVAL when name is empty, ".", ".." or holds '/' or NUL,
    // EISDIR or EINVAL when the source is a folder or another non-regular file,
    // and whatever the system reports otherwise. On failure nothing is left
    // behind and an existing file is untouched; one line goes to standard error
    // naming the target and the reason.
    SysError copy(const std::string& sourcePath, std::string_view name);

    // Tells observer of every piece of data as it lands; nullptr for none.
    void setObserver(CopyObserver* observer) { m_observer = observer; }

private:
    struct Progress;

    SysError copyFile(const std::string& sourcePath, std::string_view name);
    SysError copyIntoUnnamed(int source, const struct stat& status, UniqueFd& target);
    SysError copyIntoExclusive(int source, const struct stat& status);
    SysError copyContents(int source, const struct stat& status, int target);
    SysError copySparse(int source, const struct stat& status, int target, Progress& progress);
    SysError copySpan(int source, int target, off_t offset, off_t limit, Progress& progress);
    SysError readWrite(int source, int target, off_t offset, off_t limit, Progress& progress);
    char* buffer();
    void removeCreated(const struct stat& identity) const;
    void report(const std::string& sourcePath, std::string_view name, SysError error) const;

    FolderPath m_destination;
    Options m_options;
    UniqueFd m_folder;
    SysError m_folderError;
    // The name of the current copy, kept so its storage is reused from copy to copy.
    std::string m_name;
    std::unique_ptr<char[]> m_buffer;
    CopyObserver* m_observer = nullptr;
};

} // namespace platform
