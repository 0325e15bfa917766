#include "platform/FileCopier.h"

#include "platform/FileSystemKind.h"
#include "platform/RecoveryRecord.h"
#include "platform/WriteBehind.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// Past this size a taken name is looked for before the data is copied.
constexpr off_t lookBeforeCopying = off_t(64) * 1024;
// O_NONBLOCK keeps a FIFO or device from waiting at open and a file of size 0
// from waiting at read; it is cleared for sources that have a size.
constexpr int sourceFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// The kernel keeps configfs's magic to itself.
constexpr long configfsMagic = 0x62656570;
// Hidden (a leading "."), and free of ASCII digits, which every copy name
// holds: a temporary name can never be taken for a copy, nor a copy for one.
constexpr std::string_view temporaryPrefix = ".tarvek-";

// Temporary names differ between the copiers of one process.
std::atomic<std::uint32_t> temporaryCounter{0};

bool isOneComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Kernels that do not know O_TMPFILE see O_DIRECTORY|O_WRONLY and answer
// EISDIR; file systems that know it but cannot do it answer the other two.
bool refusesUnnamed(int code)
{
    return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

// How renameat2 says the file system (or kernel) has no RENAME_NOREPLACE.
bool refusesRenameFlag(int code)
{
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// How linkat says the file system keeps no hard links (FAT, exFAT).
bool refusesLinks(int code)
{
    return code == EPERM || code == EOPNOTSUPP || code == ENOSYS;
}

// File systems without Unix modes or times (vfat memory cards, some network
// and FUSE mounts) turn these away; a copy with all its contents stands without them.
bool refusesAttributes(int code)
{
    return code == EPERM || code == EACCES || code == EOPNOTSUPP || code == ENOSYS;
}

// Kernel interfaces that look like files: reading them may block for good
// (/proc/kmsg) or take what it reads away from its owner.
bool isPseudoFileSystem(long type)
{
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case configfsMagic:
    case EFIVARFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// The source's permission bits, without setuid and setgid.
mode_t copyMode(const struct stat& status)
{
    return status.st_mode & 0777;
}

// Gives the target the source's permission bits, where the umask or a default
// ACL of the folder may have changed them at its creation, and its access and
// modification times. Writing to the target after this would move the
// modification time again.
SysError carryAttributes(int target, const struct stat& status, bool modeKept)
{
    const mode_t mode = copyMode(status);
    if (!modeKept && retryOnEintr([&] { return ::fchmod(target, mode); }) != 0 && !refusesAttributes(errno))
        return SysError::last();
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (retryOnEintr([&] { return ::futimens(target, times); }) != 0 && !refusesAttributes(errno))
        return SysError::last();
    return {};
}

// Closes the target and reports what the file system says on closing: network
// file systems may only report a failed write here.
SysError closeTarget(UniqueFd& target)
{
    if (::close(target.release()) != 0 && errno != EINTR)
        return SysError::last();
    return {};
}

// Identifies the file behind a descriptor, so that a failed copy removes its
// own file from the destination and never one that has taken its place.
SysError identify(int fd, struct stat& identity)
{
    if (::fstat(fd, &identity) != 0)
        return SysError::last();
    return {};
}

void appendLetters(std::string& into, std::uint64_t value)
{
    do {
        into += static_cast<char>('a' + (value & 0xF));
        value >>= 4;
    } while (value != 0);
}

// 128 bits from the kernel's random source, as 32 letters: no other file,
// on any disk, carries them by chance. Without that source (no getrandom, or
// its pool not yet ready at boot) the clock, the process and a counter stand
// in, which still no other program's names share.
std::string makeToken()
{
    std::uint64_t bits[2] = {0, 0};
    if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec now { };
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits[0] = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u + static_cast<std::uint64_t>(now.tv_nsec);
        bits[1] = (static_cast<std::uint64_t>(::getpid()) << 32) ^ temporaryCounter.load(std::memory_order_relaxed)
            ^ reinterpret_cast<std::uintptr_t>(&now);
    }
    std::string token;
    token.reserve(32);
    for (const std::uint64_t half : bits) {
        for (int shift = 0; shift < 64; shift += 4)
            token += static_cast<char>('a' + ((half >> shift) & 0xF));
    }
    return token;
}

// The room a copy of the source takes at least: its data, holes left out
// where they are kept, and in full where they are written as zeros.
std::uint64_t roomNeeded(const struct stat& status, bool zerosForHoles)
{
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Some FUSE servers count no blocks at all.
    if (zerosForHoles || status.st_blocks == 0)
        return size;
    return std::min(size, static_cast<std::uint64_t>(status.st_blocks) * 512u);
}

SysError writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t put = retryOnEintr([&] { return ::write(fd, text.data(), text.size()); });
        if (put < 0)
            return SysError::last();
        if (put == 0)
            return SysError(ENOSPC);
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

} // namespace

FileCopier::FileCopier(const FolderPath& destination)
    : FileCopier(CopyDestination(destination), CopyContext{}, Options{})
{
}

FileCopier::FileCopier(const FolderPath& destination, Options options)
    : FileCopier(CopyDestination(destination), CopyContext{}, std::move(options))
{
}

FileCopier::FileCopier(CopyDestination destination, const CopyContext& context)
    : FileCopier(std::move(destination), context, Options{})
{
}

FileCopier::FileCopier(CopyDestination destination, const CopyContext& context, Options options)
    : m_destination(std::move(destination))
    , m_mover(DataMover::Options{.reflink = options.reflink, .copyRange = options.copyRange}, context)
    , m_folder(m_destination.fd())
    , m_folderError(m_destination.error())
    , m_folderChanged(m_destination.changed())
    , m_proving(m_destination.removable())
    , m_targetAccess(m_proving ? O_RDWR : O_WRONLY)
    , m_readBack(context)
    , m_sameCopy(context)
    , m_writeBehind(context.writeBehind)
    , m_naming(options.naming)
    , m_emptyPathLink(options.emptyPathLink ? Support::Unknown : Support::Refused)
    , m_token(makeToken())
    , m_afterNaming(std::move(options.afterNaming))
    , m_record(context.record)
    , m_stampCopies(context.stampCopies)
{
    if (m_proving) {
        m_sourceHash = std::make_unique<ContentHash>();
        m_copyHash = std::make_unique<ContentHash>();
    }
}

FileCopier::Result FileCopier::copy(const SourceFolder& from, std::string_view fileName, std::string_view name)
{
    const SourceName source{&from, fileName, nullptr};
    if (fileName.find('\0') != std::string_view::npos)
        return finish(SysError(EINVAL), source, name);
    return finish(copyFile(from.fd(), from.nameFor(fileName, m_sourceName), name), source, name);
}

FileCopier::Result FileCopier::copy(const std::string& sourcePath, std::string_view name)
{
    const SourceName source{nullptr, {}, &sourcePath};
    if (sourcePath.find('\0') != std::string::npos)
        return finish(SysError(EINVAL), source, name);
    return finish(copyFile(AT_FDCWD, sourcePath.c_str(), name), source, name);
}

std::string FileCopier::SourceName::path() const
{
    return folder != nullptr ? folder->path().join(fileName) : *fullPath;
}

// Keeps a failure to be told: one per copy, or one for the whole run when the
// destination itself cannot be used. A copy that finds the destination folder
// removed lets it go, so that the copies after it fail at once with the same
// reason, without touching the disk.
FileCopier::Result FileCopier::finish(SysError error, const SourceName& source, std::string_view name)
{
    Result result;
    result.side = m_sourceFailed ? Side::Source : Side::Destination;
    result.sourceBytes = std::exchange(m_sourceBytes, 0);
    if (std::optional<ContentHash::Value> proven = std::exchange(m_proven, std::nullopt); error.ok())
        result.proven = proven;
    if (std::optional<FileStamp> made = std::exchange(m_made, std::nullopt); error.ok() && m_stampCopies) {
        FileStamp named;
        if (made)
            result.made = made;
        else if (FileStamp::read(m_folder, m_name.c_str(), named).ok())
            result.made = named;
    }
    m_sourceFailed = false;
    const Trouble::Kind failure = std::exchange(m_failure, Trouble::Kind::CopyFailed);
    result.alreadyThere = std::exchange(m_alreadyThere, false) && error.code() == EEXIST;
    if (error.ok())
        m_destination.took(result.sourceBytes);
    else if (result.side == Side::Destination && (error.code() == ENOSPC || error.code() == EDQUOT))
        m_destination.ranOut();
    if (error.failed() && error.code() != ECANCELED && !result.alreadyThere) {
        if (m_folder >= 0 && result.side == Side::Destination && mountGone())
            error = m_folderError;
        // The kernel answers a removed folder differently by file system
        // (ENOENT, and EPERM from ext4 for a new file in it), so every failure
        // but a taken name, which a removed folder cannot show, asks; the run
        // is then told one reason, ENOENT, whatever the kernel said.
        if (m_folder >= 0 && error.code() != EEXIST && result.side == Side::Destination && folderRemoved()) {
            m_folder = -1;
            m_folderError = SysError(ENOENT);
            m_folderRemoved = true;
            error = m_folderError;
        }
        // Some FUSE servers (exFAT) answer ENOENT for a name they refuse for
        // its characters; the folder is told as changed only when it has.
        if (m_folder >= 0 && error.code() == ENOENT && result.side == Side::Destination) {
            if (m_destination.stillChosen()) {
                error = SysError(EILSEQ);
            } else {
                m_folder = -1;
                m_folderError = SysError(ENODEV);
                m_folderChanged = true;
                error = m_folderError;
            }
        }
        if (m_folder >= 0)
            m_troubles.push_back({failure, error, m_destination.folder().join(name), source.path()});
        else if (!m_folderReported)
            reportFolder();
    }
    result.error = error;
    result.troubles = std::exchange(m_troubles, {});
    return result;
}

// Looks at the name, opens and checks the source, then writes the copy by the
// safest way of naming it the destination has not refused.
SysError FileCopier::copyFile(int sourceFolder, const char* sourceName, std::string_view name)
{
    if (m_folder < 0 || mountGone())
        return m_folderError;
    if (!isOneComponent(name))
        return SysError(EINVAL);
    m_name.assign(name);
    if (const SysError error = lookAtName(); error.failed())
        return error;

    UniqueFd source;
    struct stat status { };
    if (const SysError error = openSource(sourceFolder, sourceName, source, status); error.failed())
        return sourceError(error);
    m_sourceBytes = static_cast<std::uint64_t>(status.st_size);
    const SysError error = writeCopy(source.get(), status);
    if (error.code() == EEXIST)
        return lookAtTakenName(source.get(), status);
    return error;
}

// Writes the copy of the source open as source by the safest way of naming it
// the destination has not refused.
SysError FileCopier::writeCopy(int source, const struct stat& status)
{
    if (status.st_size > lookBeforeCopying) {
        if (const SysError error = lookForName(); error.failed())
            return error;
    }
    if (const SysError error = m_destination.roomFor(roomNeeded(status, m_proving), status.st_dev); error.failed()) {
        // A taken name tells more than the room its copy would need: it may
        // hold this very copy, which needs none.
        if (status.st_size <= lookBeforeCopying) {
            if (const SysError taken = lookForName(); taken.failed())
                return taken;
        }
        return error;
    }

    if (m_naming == Naming::UnnamedFile) {
        UniqueFd target(retryOnEintr(
            [&] { return ::openat(m_folder, ".", O_TMPFILE | m_targetAccess | O_CLOEXEC, copyMode(status)); }));
        if (target.valid()) {
            if (unnamedCanBeNamed(target.get()))
                return copyIntoUnnamed(source, status, target);
        } else if (!refusesUnnamed(errno)) {
            return SysError::last();
        }
        m_naming = Naming::RenameNoReplace;
    }
    if (m_naming != Naming::ExclusiveCreate) {
        bool refused = false;
        const SysError error = copyIntoTemporary(source, status, refused);
        if (!refused)
            return error;
    }
    return copyOverPlaceholder(source, status);
}

// A taken name may already hold this source's copy, which an earlier run cut
// short made: it then counts as copied, and nothing is written. Asked only
// once the name was found taken, so that a copy to a free name costs no call
// more. The name stays taken when the comparison itself fails, and a stop
// during it stops the copy.
SysError FileCopier::lookAtTakenName(int source, const struct stat& status)
{
    bool same = false;
    const SysError error
        = m_sameCopy.compare(m_folder, m_name.c_str(), source, status, m_destination.timeGrain(), m_proving, same);
    if (error.code() == ECANCELED)
        return error;
    m_alreadyThere = same;
    return SysError(EEXIST);
}

// Whether the destination's mount has been detached, lazily too, during the
// copies; from then on every copy fails at once, with nothing written.
bool FileCopier::mountGone()
{
    if (m_folder < 0 || !m_destination.mountWatch().gone())
        return false;
    m_folder = -1;
    m_folderError = SysError(ENOMEDIUM);
    m_folderUnmounted = true;
    return true;
}

// Whether the destination folder held open has been removed: a removed folder
// keeps no links, and some file systems no longer answer for it at all.
bool FileCopier::folderRemoved() const
{
    struct stat status { };
    if (::fstat(m_folder, &status) != 0)
        return errno == ENOENT || errno == ESTALE;
    return status.st_nlink == 0;
}

// Fails a copy early where the name cannot be made: the file system refuses
// its characters, or it is longer than the destination allows. The way of
// naming still decides; this only saves copying data that could never be
// named, and asks the disk nothing.
SysError FileCopier::lookAtName() const
{
    return m_destination.refusesName(m_name);
}

// Fails a copy whose name is taken before its data moves. The naming refuses
// a taken name anyway, so this is only asked where copying the data first
// would cost more than the look.
SysError FileCopier::lookForName() const
{
    struct stat existing { };
    if (::fstatat(m_folder, m_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return SysError(EEXIST);
    if (errno == ENAMETOOLONG)
        return SysError::last();
    return {};
}

// Opens the source once, with O_NOATIME where the system allows it (only the
// owner or a privileged process may), and accepts only a regular file that is
// not on a pseudo file system. A source of size 0 stays non-blocking, so a
// file that has nothing to give fails with EAGAIN rather than waiting.
SysError FileCopier::openSource(int folder, const char* name, UniqueFd& source, struct stat& status)
{
    int flags = sourceFlags | O_NOATIME;
    source.reset(retryOnEintr([&] { return ::openat(folder, name, flags); }));
    if (!source.valid() && errno == EPERM) {
        flags = sourceFlags;
        source.reset(retryOnEintr([&] { return ::openat(folder, name, flags); }));
    }
    if (!source.valid())
        return SysError::last();
    if (::fstat(source.get(), &status) != 0)
        return SysError::last();
    if (S_ISDIR(status.st_mode))
        return SysError(EISDIR);
    if (!S_ISREG(status.st_mode))
        return SysError(EINVAL);
    // Sources of a run mostly share one file system, which need be asked about only once.
    if (m_plainSourceDevice != status.st_dev) {
        struct statfs volume { };
        if (retryOnEintr([&] { return ::fstatfs(source.get(), &volume); }) != 0)
            return SysError::last();
        // Pseudo files fail the way devices do: they are no regular files to copy.
        if (isPseudoFileSystem(static_cast<long>(volume.f_type)))
            return SysError(EINVAL);
        m_plainSourceDevice = status.st_dev;
        m_sourceIgnoresNonblock = FileSystemKind::regularFilesIgnoreNonblock(static_cast<long>(volume.f_type));
    }
    if (status.st_size > 0 && !m_sourceIgnoresNonblock
        && retryOnEintr([&] { return ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK); }) != 0)
        return SysError::last();
    return {};
}

// Settles, once per copier, how an unnamed file can be linked into the
// destination, before any data goes into it: each way is asked to link the file
// as ".", a name the kernel always refuses with EEXIST once it has reached the
// file, and with ENOENT where that way cannot reach it (AT_EMPTY_PATH without
// the privilege older kernels want, /proc/self/fd without /proc). Nothing is
// created either way. Returns whether one of the ways works.
bool FileCopier::unnamedCanBeNamed(int target)
{
    const auto probe = [](int result) { return result != 0 && errno == ENOENT ? Support::Refused : Support::Works; };
    if (m_emptyPathLink == Support::Unknown)
        m_emptyPathLink = probe(retryOnEintr([&] { return ::linkat(target, "", m_folder, ".", AT_EMPTY_PATH); }));
    if (m_emptyPathLink == Support::Works)
        return true;
    if (m_procLink == Support::Unknown) {
        char procPath[32];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", target);
        m_procLink
            = probe(retryOnEintr([&] { return ::linkat(AT_FDCWD, procPath, m_folder, ".", AT_SYMLINK_FOLLOW); }));
    }
    return m_procLink == Support::Works;
}

// Links the complete unnamed file under the copy name, by the way found to
// work; the kernel refuses with EEXIST when the name exists.
SysError FileCopier::linkUnnamed(int target) const
{
    int result = 0;
    if (m_emptyPathLink == Support::Works) {
        result = retryOnEintr([&] { return ::linkat(target, "", m_folder, m_name.c_str(), AT_EMPTY_PATH); });
    } else {
        char procPath[32];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", target);
        result
            = retryOnEintr([&] { return ::linkat(AT_FDCWD, procPath, m_folder, m_name.c_str(), AT_SYMLINK_FOLLOW); });
    }
    return result == 0 ? SysError() : SysError::last();
}

// Gives the unnamed file its name once it is complete: linkat fails when the
// name exists, whatever it is, and the file vanishes on close when it was
// never named.
SysError FileCopier::copyIntoUnnamed(int source, const struct stat& status, UniqueFd& target)
{
    struct stat identity { };
    if (!m_destination.closeNeverFails()) {
        if (const SysError error = identify(target.get(), identity); error.failed())
            return error;
    }
    return fillAndName(source, status, target, identity);
}

// Fills a file under a hidden temporary name, closes it, then gives it the
// copy name by a rename that refuses to replace, or by a hard link. A copy
// killed midway leaves at most the hidden file, never a partial copy. Sets
// refused, with nothing left behind, when this destination takes neither.
SysError FileCopier::copyIntoTemporary(int source, const struct stat& status, bool& refused)
{
    UniqueFd target;
    if (const SysError error = createTemporary(target, copyMode(status)); error.failed()) {
        unlistCopy();
        return error;
    }
    SysError error;
    if (!m_temporarySettled)
        error = settleTemporaryNaming(refused);
    if (error.failed() || refused) {
        // The name holds this copier's token: no one else's file is under it.
        target.reset();
        retryOnEintr([&] { return ::unlinkat(m_folder, m_temporary.c_str(), 0); });
        unlistCopy();
        return error;
    }
    return fillAndName(source, status, target, {});
}

// Creates a file under a fresh temporary name, listed in the record before
// it exists, trying another name in the unlikely case that one is taken.
SysError FileCopier::createTemporary(UniqueFd& target, mode_t mode)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        makeTemporaryName(m_temporary);
        listHidden(m_temporary);
        target.reset(retryOnEintr([&] {
            return ::openat(m_folder, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        }));
        if (target.valid())
            return {};
        if (errno != EEXIST)
            return SysError::last();
    }
    return SysError(EEXIST);
}

// Finds out, with the empty file just created and before any data goes in,
// whether this destination renames without replacing or keeps hard links:
// the file moves to a second temporary name that way, which the copy then
// uses. Sets refused when the destination takes neither.
SysError FileCopier::settleTemporaryNaming(bool& refused)
{
    makeTemporaryName(m_spare);
    if (m_record != nullptr)
        reportRecord(m_record->add(m_spare));
    if (m_naming == Naming::RenameNoReplace) {
        if (retryOnEintr(
                [&] { return ::renameat2(m_folder, m_temporary.c_str(), m_folder, m_spare.c_str(), RENAME_NOREPLACE); })
            == 0) {
            m_temporary.swap(m_spare);
            m_temporarySettled = true;
            return {};
        }
        if (!refusesRenameFlag(errno))
            return SysError::last();
        m_naming = Naming::LinkThenUnlink;
    }
    if (retryOnEintr([&] { return ::linkat(m_folder, m_temporary.c_str(), m_folder, m_spare.c_str(), 0); }) == 0) {
        removeOldTemporary();
        m_temporary.swap(m_spare);
        m_temporarySettled = true;
        return {};
    }
    if (!refusesLinks(errno))
        return SysError::last();
    m_naming = Naming::ExclusiveCreate;
    refused = true;
    return {};
}

// Gives the complete temporary file the copy name; the file system refuses
// when the name exists.
SysError FileCopier::nameTemporary()
{
    if (m_naming == Naming::RenameNoReplace) {
        if (retryOnEintr(
                [&] { return ::renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_NOREPLACE); })
            != 0)
            return SysError::last();
        return {};
    }
    if (retryOnEintr([&] { return ::linkat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), 0); }) != 0)
        return SysError::last();
    // The copy stands under its name; a temporary name that stays beside it is
    // hidden, but told of, since nothing else will remove it.
    removeOldTemporary();
    return {};
}

// A name unique to this copier and copy: the copier's random token and a
// counter shared by the process's copiers, written in letters. The token is
// what proves to a later clean-up that a file under such a name is ours.
void FileCopier::makeTemporaryName(std::string& into)
{
    const std::uint32_t count = temporaryCounter.fetch_add(1, std::memory_order_relaxed);
    into.assign(temporaryPrefix);
    into += m_token;
    into += '-';
    appendLetters(into, count);
}

// Where the destination has neither unnamed files, nor a rename that refuses
// to replace, nor hard links (FAT, exFAT and NTFS through FUSE): the copy
// name is claimed first by a small placeholder made with O_EXCL, which
// refuses any existing entry, a symbolic link included; the data goes under
// a hidden temporary name; the finished file is renamed over the placeholder.
// The name stays claimed against every exclusive creator throughout and never
// holds part of a copy. The record lists both names, durably, before either
// exists.
SysError FileCopier::copyOverPlaceholder(int source, const struct stat& status)
{
    makeTemporaryName(m_temporary);
    if (m_record != nullptr)
        reportRecord(
            m_record->begin(m_destination.folder().native(), m_destination.volume(), {m_temporary}, m_name, true));
    SysError error = claimName();
    if (error.failed()) {
        unlistCopy();
        return error;
    }
    UniqueFd target(retryOnEintr([&] {
        return ::openat(m_folder, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        copyMode(status));
    }));
    bool created = target.valid();
    if (!created)
        error = SysError::last();
    if (error.ok())
        error = copyContents(source, status, target.get());
    if (error.ok())
        error = closeTarget(target);
    if (error.ok() && m_proving)
        error = proveTemporary();
    if (error.ok())
        error = replacePlaceholder();
    // Some FUSE servers give the file renamed over the placeholder the time
    // of the rename. The copy stands complete under its name by now, so a
    // time that does not take is no reason to remove it.
    if (error.ok()) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        (void)retryOnEintr([&] { return ::utimensat(m_folder, m_name.c_str(), times, AT_SYMLINK_NOFOLLOW); });
    }
    if (error.failed()) {
        target.reset();
        if (created)
            retryOnEintr([&] { return ::unlinkat(m_folder, m_temporary.c_str(), 0); });
        removePlaceholder();
    } else if (m_afterNaming) {
        m_afterNaming();
    }
    unlistCopy();
    return error;
}

// Creates the placeholder under the copy name, holding its text in full
// before anything else is written.
SysError FileCopier::claimName()
{
    UniqueFd claim(retryOnEintr([&] {
        return ::openat(m_folder, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!claim.valid())
        return SysError::last();
    SysError error = writeAll(claim.get(), RecoveryRecord::placeholderText(m_temporary));
    if (error.ok())
        error = closeTarget(claim);
    if (error.failed()) {
        claim.reset();
        // Made a moment ago by this call, exclusively.
        retryOnEintr([&] { return ::unlinkat(m_folder, m_name.c_str(), 0); });
    }
    return error;
}

// Whether the copy name still holds a file of the placeholder's size. FUSE
// servers hand out a new inode number once a file closed is forgotten, so the
// size is what is compared; no other program writes exactly such a file there
// in the moment.
bool FileCopier::holdsPlaceholder() const
{
    struct stat now { };
    return ::fstatat(m_folder, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode)
        && now.st_size == static_cast<off_t>(RecoveryRecord::placeholderText(m_temporary).size());
}

// Moves the finished copy over its placeholder; a name that no longer holds
// the placeholder counts as taken, and is left as it is.
SysError FileCopier::replacePlaceholder()
{
    if (!holdsPlaceholder())
        return SysError(EEXIST);
    if (retryOnEintr([&] { return ::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()); }) != 0)
        return SysError::last();
    return {};
}

void FileCopier::removePlaceholder() const
{
    if (holdsPlaceholder())
        retryOnEintr([&] { return ::unlinkat(m_folder, m_name.c_str(), 0); });
}

// The one way a copy's file is finished on the first three ways of naming:
// the data and attributes go in; an unnamed file is linked to the copy name
// while it is still open, a temporary one is closed first and then given the
// copy name. When a step fails, the file is removed from the name it stands
// under: the temporary name holds the token, and the copy name only while it
// still refers to the file; an unnamed file that was never linked vanishes
// on close by itself.
SysError FileCopier::fillAndName(int source, const struct stat& status, UniqueFd& target, const struct stat& identity)
{
    const bool unnamed = m_naming == Naming::UnnamedFile;
    bool linked = false;
    SysError error = copyContents(source, status, target.get());
    if (error.ok() && unnamed && m_proving)
        error = proveCopy(target.get());
    if (error.ok() && unnamed) {
        error = linkUnnamed(target.get());
        linked = error.ok();
    }
    // On the kernel's own file systems the file just linked is what its name
    // shows, so its stamp needs no look up of the name.
    if (linked && m_stampCopies && m_destination.closeNeverFails()) {
        FileStamp made;
        if (FileStamp::read(target.get(), made).ok())
            m_made = made;
    }
    if (error.ok())
        error = closeTarget(target);
    if (error.ok() && !unnamed && m_proving)
        error = proveTemporary();
    if (error.ok() && !unnamed)
        error = nameTemporary();
    if (error.failed()) {
        target.reset();
        if (linked)
            removeCreated(m_name, identity);
        else if (!unnamed)
            retryOnEintr([&] { return ::unlinkat(m_folder, m_temporary.c_str(), 0); });
    } else if (m_afterNaming) {
        m_afterNaming();
    }
    unlistCopy();
    return error;
}

// Moves the data, then carries the attributes over, which a write after them
// would change again.
SysError FileCopier::copyContents(int source, const struct stat& status, int target)
{
    if (m_sourceHash)
        m_sourceHash->reset();
    const DataMover::Result moved = m_mover.move(
        source, status, target, {.sourceHash = m_sourceHash.get(), .mount = &m_destination.mountWatch()});
    if (moved.failed())
        return moved.atSource() ? sourceError(moved.error) : moved.error;
    if (const SysError error = carryAttributes(target, status, m_destination.createsWithMode(copyMode(status)));
        error.failed() || !m_proving)
        return error;
    return checkSource(source, status);
}

// Makes sure, before a copy is read back, that it was made from what its
// source holds: the source as it was when opened (its size and modification
// time; the hash holds what was read, which a change midway would tear), and
// every byte written on its way to the medium.
SysError FileCopier::checkSource(int source, const struct stat& status)
{
    struct stat now { };
    if (::fstat(source, &now) != 0)
        return sourceError(SysError::last());
    if (now.st_size != status.st_size || now.st_mtim.tv_sec != status.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != status.st_mtim.tv_nsec
        || (status.st_size > 0 && m_sourceHash->bytes() != static_cast<std::uint64_t>(status.st_size))) {
        m_failure = Trouble::Kind::SourceChanged;
        return sourceError(SysError(EBUSY));
    }
    if (m_writeBehind != nullptr)
        return m_writeBehind->drain();
    return {};
}

// Reads the copy open as fd back from the medium, before it gets its name,
// so that a copy the medium stores wrongly never stands under a copy name.
SysError FileCopier::proveCopy(int fd)
{
    if (const SysError error = m_readBack.read(fd, *m_copyHash); error.failed())
        return error;
    if (m_copyHash->bytes() != m_sourceHash->bytes() || m_copyHash->value() != m_sourceHash->value()) {
        m_failure = Trouble::Kind::CopyDiffers;
        return SysError(EBADMSG);
    }
    m_proven = m_copyHash->value();
    return {};
}

// A copy under a temporary name is read back through a descriptor of its own,
// opened after the one it was written through is closed: a FUSE server may
// keep the last pieces of an open file to itself (fusefat answers zeros for
// them until it is closed).
SysError FileCopier::proveTemporary()
{
    const UniqueFd copy(retryOnEintr(
        [&] { return ::openat(m_folder, m_temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC); }));
    if (!copy.valid())
        return SysError::last();
    return proveCopy(copy.get());
}

SysError FileCopier::sourceError(SysError error)
{
    m_sourceFailed = true;
    return error;
}

// Lists a hidden name in the recovery record before it is created. Without a
// record the copy still goes ahead, as it would have before; the first
// failure is told once.
void FileCopier::listHidden(const std::string& name)
{
    if (m_record != nullptr)
        reportRecord(m_record->begin(m_destination.folder().native(), m_destination.volume(), {name}, {}, false));
}

void FileCopier::reportRecord(SysError error)
{
    if (error.failed() && !m_recordReported) {
        m_recordReported = true;
        m_troubles.push_back({Trouble::Kind::RecordFailed, error, {}, {}});
    }
}

void FileCopier::unlistCopy()
{
    if (m_record != nullptr)
        reportRecord(m_record->clear());
}

// Removes the file a failed copy linked under name, provided the name still
// refers to it. The copy's own failure stays the reason reported, so a
// removal that fails as well is not reported on top of it.
void FileCopier::removeCreated(const std::string& name, const struct stat& identity) const
{
    struct stat now { };
    if (::fstatat(m_folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (now.st_dev == identity.st_dev && now.st_ino == identity.st_ino)
        retryOnEintr([&] { return ::unlinkat(m_folder, name.c_str(), 0); });
}

// Unlinks the temporary name of the current copy once the copy has its own
// name, keeping a trouble to be told when that fails.
void FileCopier::removeOldTemporary()
{
    if (retryOnEintr([&] { return ::unlinkat(m_folder, m_temporary.c_str(), 0); }) == 0)
        return;
    m_troubles.push_back(
        {Trouble::Kind::TemporaryLeft, SysError::last(), m_destination.folder().join(m_temporary), {}});
}

// One trouble for the whole run: every copy fails for the same reason.
void FileCopier::reportFolder()
{
    m_folderReported = true;
    const Trouble::Kind kind = m_folderChanged ? Trouble::Kind::FolderChanged
        : m_folderRemoved                      ? Trouble::Kind::FolderRemoved
        : m_folderUnmounted                    ? Trouble::Kind::FolderUnmounted
                                               : Trouble::Kind::FolderUnusable;
    m_troubles.push_back({kind, m_folderError, m_destination.folder().native(), {}});
}

} // namespace platform
