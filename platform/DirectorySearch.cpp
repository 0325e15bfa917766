#include "platform/DirectorySearch.h"

#include "platform/FolderReader.h"

#include <sys/stat.h>

namespace platform {

namespace {

enum class Kind { File, Folder, Other };

// Most file systems report the entry's type with its name, so only links and
// entries of unknown type cost a stat; one that cannot be followed (a dangling
// link, a name removed meanwhile) is not listed.
Kind kindOf(int folderFd, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Folder;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat status { };
        if (retryOnEintr([&] { return ::fstatat(folderFd, entry.d_name, &status, 0); }) != 0)
            return Kind::Other;
        if (S_ISREG(status.st_mode))
            return Kind::File;
        return S_ISDIR(status.st_mode) ? Kind::Folder : Kind::Other;
    }
    default:
        return Kind::Other;
    }
}

// Lists the names in folder that do not begin with "." into files and
// folders by their kind; either may be null when that kind is not wanted. On
// failure both are left empty. identity, where given, is read from the
// folder open for the reading, so it names the folder the names came from
// even when another disk is mounted at its path meanwhile.
SysError readNames(const FolderPath& folder, std::vector<std::string>* files, std::vector<std::string>* folders,
                   std::optional<FolderIdentity>* identity = nullptr)
{
    for (std::vector<std::string>* names : {files, folders}) {
        if (names != nullptr)
            names->clear();
    }
    FolderReader reader(folder.native());
    if (identity != nullptr) {
        identity->reset();
        if (FolderIdentity read; reader.error().ok() && FolderIdentity::read(reader.fd(), read).ok())
            *identity = read;
    }
    while (const dirent* entry = reader.next()) {
        switch (kindOf(reader.fd(), *entry)) {
        case Kind::File:
            if (files != nullptr)
                files->emplace_back(entry->d_name);
            break;
        case Kind::Folder:
            if (folders != nullptr)
                folders->emplace_back(entry->d_name);
            break;
        case Kind::Other:
            break;
        }
    }
    if (reader.error().failed()) {
        for (std::vector<std::string>* names : {files, folders}) {
            if (names != nullptr)
                names->clear();
        }
    }
    return reader.error();
}

} // namespace

SysError DirectorySearch::files(const FolderPath& folder, std::vector<std::string>& names)
{
    return readNames(folder, &names, nullptr);
}

SysError DirectorySearch::folders(const FolderPath& folder, std::vector<std::string>& names)
{
    return readNames(folder, nullptr, &names);
}

SysError DirectorySearch::entries(const FolderPath& folder, std::vector<std::string>& files,
                                  std::vector<std::string>& folders, std::optional<FolderIdentity>* identity)
{
    return readNames(folder, &files, &folders, identity);
}

} // namespace platform
