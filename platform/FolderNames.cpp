/*
 * Lists one folder's names, hidden ones included, into a set of keys, folded by CaseFold when the
 * file system or the folder itself ignores case, so that holds looks a name up the way the folder
 * would.
 */
#include "platform/FolderNames.h"

#include "platform/CaseFold.h"
#include "platform/FolderReader.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace platform {

namespace {

// Whether the folder open as fd compares names with case folding. File
// systems that keep no such flag refuse the question, which means no.
SysError foldsCase(int fd, bool& folds)
{
    int flags = 0;
    if (retryOnEintr([&] { return ::ioctl(fd, FS_IOC_GETFLAGS, &flags); }) != 0) {
        // These errors mean the file system keeps no such flag, so folds stays false and names
        // compare byte for byte.
        if (errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            return {};
        return SysError::last();
    }
    folds = (flags & FS_CASEFOLD_FL) != 0;
    return {};
}

} // namespace

SysError FolderNames::read(const std::string& path, bool caseBlind, FolderNames& names)
{
    FolderReader reader(path, FolderReader::Hidden::Listed);
    if (reader.error().failed())
        return reader.error();
    FolderNames read;
    read.m_caseBlind = caseBlind;
    if (!caseBlind) {
        if (const SysError error = foldsCase(reader.fd(), read.m_caseBlind); error.failed())
            return error;
    }
    while (const dirent* entry = reader.next())
        read.m_keys.insert(read.keyOf(entry->d_name));
    if (reader.error().failed())
        return reader.error();
    // Only a complete listing replaces names; an open or readdir failure returns earlier and
    // leaves it untouched.
    names = std::move(read);
    return {};
}

bool FolderNames::holds(std::string_view name) const
{
    return m_keys.count(keyOf(name)) != 0;
}

std::string FolderNames::keyOf(std::string_view name) const
{
    return m_caseBlind ? CaseFold::fold(name) : std::string(name);
}

} // namespace platform
