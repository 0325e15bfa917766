#include "platform/FolderIdentity.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

// Kernels from 6.8 on hand out 64-bit mount ids that are never used twice;
// the older STATX_MNT_ID is freed at unmount and taken again by the next mount.
constexpr unsigned int statxUniqueMountId = 0x4000U;

// Reads the folder at path (relative to dirFd, or dirFd itself with an empty
// path) by statx and statfs, never by open: nothing holds the folder, so its
// drive can still be unmounted.
SysError readIdentity(int dirFd, const char* path, FolderIdentity& identity)
{
    const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
    struct statx status { };
    if (retryOnEintr(
            [&] { return ::statx(dirFd, path, flags, STATX_INO | statxUniqueMountId | STATX_MNT_ID, &status); })
        != 0)
        return SysError::last();
    struct statfs volume { };
    const int measured = path[0] == '\0' ? retryOnEintr([&] { return ::fstatfs(dirFd, &volume); })
                                         : retryOnEintr([&] { return ::statfs(path, &volume); });
    if (measured != 0)
        return SysError::last();
    FolderIdentity read;
    read.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    read.inode = status.stx_ino;
    if ((status.stx_mask & (statxUniqueMountId | STATX_MNT_ID)) != 0)
        read.mountId = status.stx_mnt_id;
    static_assert(sizeof volume.f_fsid == sizeof read.fileSystemId);
    std::memcpy(&read.fileSystemId, &volume.f_fsid, sizeof read.fileSystemId);
    identity = read;
    return {};
}

} // namespace

SysError FolderIdentity::read(const std::string& nativePath, FolderIdentity& identity)
{
    if (nativePath.empty())
        return SysError(ENOENT);
    return readIdentity(AT_FDCWD, nativePath.c_str(), identity);
}

SysError FolderIdentity::read(int fd, FolderIdentity& identity)
{
    return readIdentity(fd, "", identity);
}

} // namespace platform
