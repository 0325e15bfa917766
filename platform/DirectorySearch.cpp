#include "platform/DirectorySearch.h"

#include "platform/FolderReader.h"

#include <sys/stat.h>

namespace platform {

namespace {

enum class Wanted { Files, Folders };

// Most file systems report the entry's type with its name, so only links and
// entries of unknown type cost a stat; one that cannot be followed (a dangling
// link, a name removed meanwhile) is not listed.
bool isWanted(int folderFd, const dirent& entry, Wanted wanted)
{
    switch (entry.d_type) {
    case DT_REG:
        return wanted == Wanted::Files;
    case DT_DIR:
        return wanted == Wanted::Folders;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat status { };
        if (retryOnEintr([&] { return ::fstatat(folderFd, entry.d_name, &status, 0); }) != 0)
            return false;
        return wanted == Wanted::Files ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode);
    }
    default:
        return false;
    }
}

// Lists the names in folder that are of the wanted kind and do not begin with
// ".". On failure names is left empty.
SysError readNames(const FolderPath& folder, std::vector<std::string>& names, Wanted wanted)
{
    names.clear();
    FolderReader reader(folder.native());
    while (const dirent* entry = reader.next()) {
        if (isWanted(reader.fd(), *entry, wanted))
            names.emplace_back(entry->d_name);
    }
    if (reader.error().failed())
        names.clear();
    return reader.error();
}

} // namespace

SysError DirectorySearch::files(const FolderPath& folder, std::vector<std::string>& names)
{
    return readNames(folder, names, Wanted::Files);
}

SysError DirectorySearch::folders(const FolderPath& folder, std::vector<std::string>& names)
{
    return readNames(folder, names, Wanted::Folders);
}

} // namespace platform
