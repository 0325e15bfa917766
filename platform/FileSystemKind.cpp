/*
 * Classifies a statfs f_type value by switching over the kernel's magic numbers; any value not
 * listed counts as neither kind.
 */
#include "platform/FileSystemKind.h"

#include <linux/magic.h>

namespace platform {

bool FileSystemKind::isNative(long type)
{
    switch (type) {
    case EXT4_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool FileSystemKind::regularFilesIgnoreNonblock(long type)
{
    switch (type) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
        return true;
    default:
        // Every native kind also ignores O_NONBLOCK, so adding one to isNative adds it here too.
        return isNative(type);
    }
}

} // namespace platform
