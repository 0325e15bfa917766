#include "platform/FolderIdentity.h"

#include <sys/stat.h>

namespace platform {

namespace {

FolderIdentity identityOf(const struct stat& status)
{
    return FolderIdentity{status.st_dev, status.st_ino};
}

} // namespace

// stat, never open: the folder is not held, so its drive can still be unmounted.
SysError FolderIdentity::read(const std::string& nativePath, FolderIdentity& identity)
{
    struct stat status { };
    if (retryOnEintr([&] { return ::stat(nativePath.c_str(), &status); }) != 0)
        return SysError::last();
    identity = identityOf(status);
    return {};
}

SysError FolderIdentity::read(int fd, FolderIdentity& identity)
{
    struct stat status { };
    if (retryOnEintr([&] { return ::fstat(fd, &status); }) != 0)
        return SysError::last();
    identity = identityOf(status);
    return {};
}

} // namespace platform
