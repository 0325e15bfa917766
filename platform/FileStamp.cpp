#include "platform/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

// Kernels from 6.8 on hand out 64-bit mount ids that are never used twice.
constexpr unsigned int uniqueMountIdMask = 0x4000U;
constexpr unsigned int stampMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | uniqueMountIdMask | STATX_MNT_ID;

// Reads the stamp of name in folder, or of folder itself for an empty name
// with AT_EMPTY_PATH among flags.
SysError stampOf(int folder, const char* name, int flags, FileStamp& stamp)
{
    struct statx status { };
    if (retryOnEintr([&] { return ::statx(folder, name, flags, stampMask, &status); }) != 0)
        return SysError::last();
    FileStamp read;
    read.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    read.inode = status.stx_ino;
    if ((status.stx_mask & (uniqueMountIdMask | STATX_MNT_ID)) != 0)
        read.mountId = status.stx_mnt_id;
    read.regular = S_ISREG(status.stx_mode);
    read.size = status.stx_size;
    read.modifiedSeconds = status.stx_mtime.tv_sec;
    read.modifiedNanoseconds = status.stx_mtime.tv_nsec;
    stamp = read;
    return {};
}

} // namespace

SysError FileStamp::read(int folder, const char* name, FileStamp& stamp)
{
    return stampOf(folder, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, stamp);
}

SysError FileStamp::read(int fd, FileStamp& stamp)
{
    return stampOf(fd, "", AT_EMPTY_PATH, stamp);
}

} // namespace platform
