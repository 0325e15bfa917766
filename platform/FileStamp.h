#pragma once

#include "platform/SysError.h"

#include <cstdint>

namespace platform {

// What tells one file from another and an untouched file from a changed one,
// as the folder that holds it shows it now: the file itself (device, inode
// and the mount it is reached through), what it is, its size and its last
// modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // 0 where the system does not tell.
    std::uint64_t mountId = 0;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::uint32_t modifiedNanoseconds = 0;

    // Reads the stamp of the entry called name in the folder open as folder
    // (O_PATH is enough), without following a symbolic link, which is then
    // no regular file. The attributes are asked of the file system itself, not
    // of what the kernel keeps of them (a FUSE server rounds the times to its
    // disk's grain), so a stamp read now and one read later agree on a file
    // nobody touched. On failure stamp keeps what it held.
    [[nodiscard]] static SysError read(int folder, const char* name, FileStamp& stamp);
    // The stamp of the file open as fd, as the kernel keeps it: where the
    // file system is the kernel's own, the same as a read by name gives.
    [[nodiscard]] static SysError read(int fd, FileStamp& stamp);

    bool operator==(const FileStamp&) const = default;
};

} // namespace platform
