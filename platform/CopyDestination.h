#pragma once

#include "platform/Drive.h"
#include "platform/FolderPath.h"
#include "platform/MountWatch.h"
#include "platform/RecoveryRecord.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace platform {

// What is true of a run's destination for the whole run, learned once as the
// run begins: the folder held open, whether it is still the folder that was
// chosen, the names its file system turns away, the volume it is on, and
// whether its disk may be pulled out. It writes nothing; the ways of naming a
// copy that work there are learned by the copies themselves (FileCopier).
class CopyDestination {
public:
    // Opens folder with O_PATH, which needs no read permission on it. drive
    // is the drive table's entry for the mount that holds it: its type as the
    // mount table names it, and whether its disk is removable.
    CopyDestination(const FolderPath& folder, const Drive& drive);
    // The same where the caller holds no drive table: the mount's type is
    // read from the mount table where the file system's kind needs it.
    explicit CopyDestination(const FolderPath& folder);

    const FolderPath& folder() const { return m_folder; }
    // The folder held open; -1 when it cannot be used.
    int fd() const { return m_fd.get(); }
    // Why no copy can be made here: the folder's errno when it cannot be
    // opened, or ENODEV when the path no longer leads to the folder its
    // identity names (its drive unmounted, lazily or not, so the path shows
    // the folder underneath). No other step of a copy answers ENODEV, so it
    // cannot be mistaken for another fault.
    SysError error() const { return m_error; }
    bool changed() const { return m_changed; }
    // Whether the folder held open is still the one chosen and its path
    // still leads to it, asked anew. A step inside it that answers ENOENT
    // while it is (exFAT through FUSE answers so for a name holding ":")
    // was refused the name, not the folder.
    bool stillChosen() const;

    // EILSEQ when the file system turns name away for its characters (FAT,
    // exFAT and NTFS), ENAMETOOLONG when it is longer than the file system
    // allows; asks the disk nothing.
    SysError refusesName(std::string_view name) const;
    // Whether the file system tells names apart without regard to letter
    // case, as FAT, exFAT and NTFS do (a folder of its own may still do so
    // elsewhere: case folding on ext4).
    bool caseBlind() const { return m_nameRule != NameRule::Any; }
    // How finely the file system keeps a modification time, in nanoseconds:
    // two seconds on FAT, one on an unknown kind, 1 where it keeps them all.
    std::int64_t timeGrain() const { return m_timeGrain; }
    // ENOSPC when a copy of bytes from a file on sourceDevice cannot fit in
    // the free space left: what the volume told once as the run began, less
    // what the run's copies took since. The volume is asked again only when
    // a copy comes near that figure, so that room freed meanwhile counts and
    // a disk with plenty of room costs no call per copy. Nothing is refused
    // where the figure cannot be trusted: a volume that tells no size, btrfs
    // (which may compress a copy or share its blocks) and a copy that may
    // be a clone within one xfs volume.
    [[nodiscard]] SysError roomFor(std::uint64_t bytes, dev_t sourceDevice);
    // A copy of bytes now stands in the folder.
    void took(std::uint64_t bytes);
    // The volume itself refused a copy for room: the next one asks it anew.
    void ranOut() { m_free = 0; }

    const RecoveryRecord::Volume& volume() const { return m_volume; }
    // Closing a file here reports nothing a write did not (local kernel file systems).
    bool closeNeverFails() const { return m_closeNeverFails; }
    // Whether a file created here with the permission bits mode gets exactly
    // those: a local kernel file system, no default ACL on the folder, and a
    // umask that takes none of them away.
    bool createsWithMode(mode_t mode) const { return m_umask && (mode & *m_umask) == 0; }
    // A removable disk's copies are proven: read back from the medium and
    // compared with their sources before they count.
    bool removable() const { return m_removable; }
    // Tells whether the destination's mount has been detached since the run
    // began (umount -l, an eject while the folder is held open); it watches
    // a removable disk only, and elsewhere is never gone.
    MountWatch& mountWatch() { return m_mountWatch; }

    // Which names the destination's file system turns away: none by their
    // characters, the ones FAT, exFAT and NTFS refuse, or those and every
    // name beyond ASCII.
    enum class NameRule { Any, Windows, WindowsAscii };

private:
    CopyDestination(const FolderPath& folder, const Drive* drive);

    FolderPath m_folder;
    UniqueFd m_fd;
    SysError m_error;
    bool m_changed = false;
    // The longest name, 0 when unknown, and whether the file system counts
    // it in bytes (else in characters of its own encoding).
    long m_nameLimit = 0;
    bool m_limitInBytes = false;
    NameRule m_nameRule = NameRule::Any;
    std::int64_t m_timeGrain = 1000000000;
    RecoveryRecord::Volume m_volume;
    bool m_closeNeverFails = false;
    // The process's umask where it alone decides a new file's bits.
    std::optional<mode_t> m_umask;
    bool m_removable = false;
    // The free space as last counted, in bytes, and the unit a file's room
    // is counted in; a unit of 0 means nothing is known.
    std::uint64_t m_free = 0;
    std::uint64_t m_unit = 0;
    bool m_clones = false;
    dev_t m_device = 0;
    MountWatch m_mountWatch;
};

} // namespace platform
