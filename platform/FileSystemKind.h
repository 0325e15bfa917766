#pragma once

namespace platform {

// What a file system's kind (statfs's f_type) tells of how it behaves.
struct FileSystemKind {
    // The Linux file systems of the local disk and of memory: their name
    // limit counts the bytes of a name, and closing a file on them reports
    // nothing a write did not. FAT, exFAT, NTFS, network and FUSE file
    // systems count characters of their own encoding, and may tell a failed
    // write only on closing.
    static bool isNative(long type);
    // Kernel file systems whose regular files ignore O_NONBLOCK. FUSE and
    // network file systems hand the flag to their server, which may heed it.
    static bool regularFilesIgnoreNonblock(long type);
};

} // namespace platform
