#pragma once

#include "platform/ContentHash.h"
#include "platform/CopyContext.h"
#include "platform/CopyDestination.h"
#include "platform/CopyError.h"
#include "platform/DataMover.h"
#include "platform/FileStamp.h"
#include "platform/FolderPath.h"
#include "platform/ReadBack.h"
#include "platform/SameCopy.h"
#include "platform/SourceFolder.h"
#include "platform/RecoveryRecord.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

struct stat;

namespace platform {

// Copies whole files into one destination folder under new names. It never
// replaces an existing file and never shows a partial one under a copy name.
// One copier serves one run: what it learns about the destination (which ways
// of naming a copy it refuses, its name limit) is kept for the run only, and
// the folder is held open only while the copier lives.
class FileCopier {
public:
    // How a copy gets its name, safest first. Each way is taken only where the
    // destination refuses the ones before it. None ever writes data under the
    // copy name, so even a kill leaves no partial copy under it.
    enum class Naming {
        // An unnamed file (O_TMPFILE), linked to the copy name once complete.
        UnnamedFile,
        // A hidden temporary name, renamed with RENAME_NOREPLACE once complete.
        RenameNoReplace,
        // The same temporary name, hard-linked to the copy name, then unlinked.
        LinkThenUnlink,
        // The copy name claimed by a small placeholder created with O_EXCL,
        // the data under a temporary name renamed over it once complete.
        ExclusiveCreate,
    };

    // Test switches that force the slower paths; everything on by default.
    struct Options {
        // The first way of naming tried; the ways before it are skipped.
        Naming naming = Naming::UnnamedFile;
        // Off: an unnamed file is named only through /proc/self/fd.
        bool emptyPathLink = true;
        bool reflink = true;
        bool copyRange = true;
        // Called once a copy stands complete under its name, before the
        // record hears of it: where a test kills the process in between.
        std::function<void()> afterNaming = {};
    };

    // Something the copies ran into that the person should be told of; the
    // copier itself tells no one.
    struct Trouble {
        enum class Kind {
            // The copy of source to path failed; the reason EILSEQ means that
            // the destination's disk does not allow the name.
            CopyFailed,
            // The destination folder at path cannot be opened, for error:
            // no copy of this copier is made.
            FolderUnusable,
            // The folder at path is no longer the one the destination's
            // identity names (its drive may have been unmounted).
            FolderChanged,
            // The folder at path was removed during the copies.
            FolderRemoved,
            // The mount of the folder at path was detached during the copies
            // (umount -l, an eject): no more is written to it.
            FolderUnmounted,
            // The copy of source to path, read back from the medium, held
            // other bytes than the source gave: it was removed.
            CopyDiffers,
            // The source changed while it was copied: the copy was removed
            // rather than proven against bytes the source no longer holds.
            SourceChanged,
            // The recovery record cannot be kept: a copy cut short by the
            // program's end may stay half-made. Told once per copier.
            RecordFailed,
            // The copy stands under its name, but the hidden temporary name
            // at path beside it could not be removed.
            TemporaryLeft,
        };
        Kind kind = Kind::CopyFailed;
        SysError error;
        std::string path;
        std::string source;

        bool operator==(const Trouble&) const = default;
    };

    // What came of one copy: its failure, if any, with the side it came
    // from, and the troubles met on the way, in the order met.
    struct Result : CopyError {
        std::vector<Trouble> troubles;
        // The source's size when it was opened; 0 when it was not.
        std::uint64_t sourceBytes = 0;
        // The hash the copy was proven by, where it was proven.
        std::optional<ContentHash::Value> proven;
        // The copy failed with EEXIST because its name already holds this
        // source's copy (an earlier run's): it counts as made, and brings no
        // trouble.
        bool alreadyThere = false;
        // The copy as it stands under its name, where the context asked for
        // stamps and the stamp could be read.
        std::optional<FileStamp> made;
    };

    // Each copy lands in destination. A folder that cannot be opened makes
    // every copy fail with that folder's errno, and so does a folder that is
    // no longer the one the destination's identity names (ENODEV). Several
    // constructors rather than default arguments, since the member
    // initialisers of Options cannot be used before the end of this class.
    FileCopier(CopyDestination destination, const CopyContext& context);
    FileCopier(CopyDestination destination, const CopyContext& context, Options options);
    // The same with the destination learned here, and no context.
    explicit FileCopier(const FolderPath& destination);
    FileCopier(const FolderPath& destination, Options options);

    // Copies the regular file called fileName in from to a new file called
    // name in the destination folder, carrying over contents and, where the
    // destination's file system can hold them, permission bits (without
    // setuid and setgid) and the access and modification times; the source's
    // own access time is left as it was where the system allows. Fails with
    // EEXIST when the name is taken (even by a dangling symbolic link), and
    // then tells whether the file under it already is this source's copy
    // (Result::alreadyThere: a regular file of its size, modified at its time
    // within the destination's time grain, with its bytes, read back from the
    // medium on a removable disk),
    // EILSEQ when the destination is a FAT, exFAT or NTFS disk and the name
    // holds a character it does not allow (reported as "the name is not
    // allowed on this disk"; the source is not read), and where the disk
    // answers ENOENT for the name while the folder is still the one chosen
    // (exFAT through FUSE),
    // ENAMETOOLONG when it is longer than the destination allows, EINVAL when
    // name is empty, ".", ".." or holds '/' or NUL, EISDIR or EINVAL when the
    // source is a folder, another non-regular file or a file of a pseudo file
    // system (procfs, sysfs and the like), ENODEV or the folder's errno when
    // the destination is not usable or its path has come to lead elsewhere
    // (then from every copy after it too), ENOENT from the copy that finds the
    // destination folder removed and from every copy after it, which then
    // fails at once, ENOSPC before the source is read when the copy cannot
    // fit in the free space the destination has left, ECANCELED when the stop flag was set during the copy,
    // ENOMEDIUM from the copy that finds the destination's mount detached
    // and from every copy after it, and whatever the system reports
    // otherwise. On a removable destination every copy is proven before it
    // gets its name: its bytes read back from the medium must be the ones
    // read from the source (else EBADMSG), and the source must not have
    // changed meanwhile (else EBUSY, on the source's side). The side is Source when
    // opening or reading the source failed. On failure nothing is left
    // behind and an existing file is untouched. Each failed copy but a
    // stopped one and one already there brings one trouble naming source,
    // target and reason; a
    // destination that is not usable or removed brings one for the whole run.
    Result copy(const SourceFolder& from, std::string_view fileName, std::string_view name);
    // The same for the file at sourcePath.
    Result copy(const std::string& sourcePath, std::string_view name);

    // The way the next copy will be named: Options::naming, or a later way
    // once this destination has refused the ones before it.
    Naming naming() const { return m_naming; }
    // Whether copies are proven here, and how the last copy was read back.
    bool proves() const { return m_proving; }
    ReadBack::Way readBackWay() const { return m_readBack.way(); }

    // The destination folder held open, where a copy made can be looked at by
    // its name; -1 once the folder cannot be used.
    int folder() const { return m_folder; }
    const CopyDestination& destination() const { return m_destination; }

private:
    // Whether one way of linking an unnamed file works here; settled on first use.
    enum class Support { Unknown, Works, Refused };

    // The source of a copy as it is told: its folder and name, or its path.
    struct SourceName {
        const SourceFolder* folder = nullptr;
        std::string_view fileName;
        const std::string* fullPath = nullptr;
        std::string path() const;
    };
    Result finish(SysError error, const SourceName& source, std::string_view name);
    SysError copyFile(int sourceFolder, const char* sourceName, std::string_view name);
    SysError writeCopy(int source, const struct stat& status);
    SysError lookAtTakenName(int source, const struct stat& status);
    SysError lookAtName() const;
    SysError lookForName() const;
    bool folderRemoved() const;
    SysError openSource(int folder, const char* source, UniqueFd& target, struct stat& status);
    SysError copyIntoUnnamed(int source, const struct stat& status, UniqueFd& target);
    SysError copyIntoTemporary(int source, const struct stat& status, bool& refused);
    SysError copyOverPlaceholder(int source, const struct stat& status);
    SysError claimName();
    bool holdsPlaceholder() const;
    SysError replacePlaceholder();
    void removePlaceholder() const;
    SysError fillAndName(int source, const struct stat& status, UniqueFd& target, const struct stat& identity);
    bool unnamedCanBeNamed(int target);
    SysError linkUnnamed(int target) const;
    SysError createTemporary(UniqueFd& target, mode_t mode);
    SysError settleTemporaryNaming(bool& refused);
    SysError nameTemporary();
    void makeTemporaryName(std::string& into);
    SysError copyContents(int source, const struct stat& status, int target);
    SysError checkSource(int source, const struct stat& status);
    SysError proveCopy(int fd);
    SysError proveTemporary();
    bool mountGone();
    SysError sourceError(SysError error);
    void listHidden(const std::string& name);
    void unlistCopy();
    void reportRecord(SysError error);
    void removeCreated(const std::string& name, const struct stat& identity) const;
    void removeOldTemporary();
    void reportFolder();

    CopyDestination m_destination;
    DataMover m_mover;
    // The destination folder while copies go into it; -1 once it cannot be
    // used, m_folderError then saying why.
    int m_folder = -1;
    SysError m_folderError;
    bool m_folderChanged = false;
    bool m_folderRemoved = false;
    bool m_folderUnmounted = false;
    bool m_folderReported = false;

    // Copies are proven here: hashed from the source, read back from the
    // medium into the second hash, compared. Unnamed files are opened for
    // reading too, so that they can be read back before they are named.
    bool m_proving = false;
    int m_targetAccess = O_WRONLY;
    std::unique_ptr<ContentHash> m_sourceHash;
    std::unique_ptr<ContentHash> m_copyHash;
    ReadBack m_readBack;
    // Whether a taken name already holds the current copy.
    SameCopy m_sameCopy;
    bool m_alreadyThere = false;
    WriteBehind* m_writeBehind = nullptr;
    // What the current copy's failure is told as.
    Trouble::Kind m_failure = Trouble::Kind::CopyFailed;

    Naming m_naming = Naming::UnnamedFile;
    Support m_emptyPathLink = Support::Unknown;
    Support m_procLink = Support::Unknown;
    // The temporary names' way (rename or link) has been seen to work here.
    bool m_temporarySettled = false;
    // A source file system already seen not to be a pseudo file system.
    std::optional<dev_t> m_plainSourceDevice;
    // That file system's regular files read alike with O_NONBLOCK and without.
    bool m_sourceIgnoresNonblock = false;

    // Random, and in every temporary name this copier makes.
    std::string m_token;
    std::function<void()> m_afterNaming;
    // The names of the current copy, kept so their storage is reused from copy to copy.
    std::string m_name;
    std::string m_temporary;
    std::string m_spare;
    std::string m_sourceName;
    RecoveryRecord* m_record = nullptr;
    bool m_stampCopies = false;
    // The stamp of the copy just named, where it was read from the file itself.
    std::optional<FileStamp> m_made;
    bool m_recordReported = false;
    bool m_sourceFailed = false;
    std::uint64_t m_sourceBytes = 0;
    std::optional<ContentHash::Value> m_proven;
    std::vector<Trouble> m_troubles;
};

} // namespace platform
