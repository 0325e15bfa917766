#include "platform/FileCopier.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t bufferSize = 256 * 1024;
// One copy_file_range call is asked for at most this much; the kernel clamps
// larger requests anyway, and a bounded length keeps the arithmetic simple.
constexpr off_t rangeChunk = off_t(1) << 30;
constexpr off_t unbounded = std::numeric_limits<off_t>::max();
constexpr mode_t privateMode = S_IRUSR | S_IWUSR;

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

// How copy_file_range says it cannot handle this pair of files, as opposed to
// the copy itself failing (ENOSPC, EIO, EFBIG), which the plain way would only
// run into again.
bool refusesRange(int code)
{
    return code == ENOSYS || code == EOPNOTSUPP || code == EXDEV || code == EINVAL
        || code == EPERM || code == EBADF || code == ETXTBSY;
}

// File systems without Unix modes or times (vfat memory cards, some network
// and FUSE mounts) turn these away; a copy with all its contents stands without them.
bool refusesAttributes(int code)
{
    return code == EPERM || code == EACCES || code == EOPNOTSUPP || code == ENOSYS;
}

// A file with fewer allocated blocks than its size holds holes worth keeping.
bool looksSparse(const struct stat& status)
{
    return static_cast<off_t>(status.st_blocks) * 512 < status.st_size;
}

// Sets the source's permission bits, without setuid and setgid, and its access
// and modification times on the target. Writing to the target after this would
// move the modification time again.
SysError carryAttributes(int target, const struct stat& status)
{
    const mode_t mode = status.st_mode & 0777;
    if (retryOnEintr([&] { return ::fchmod(target, mode); }) != 0 && !refusesAttributes(errno))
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

} // namespace

// How far one copy has got with its data.
struct FileCopier::Progress {
    // copy_file_range has not been turned down for this copy.
    bool copyRange = true;
    // copy_file_range has moved at least one byte for this copy.
    bool rangeMoved = false;
    // The source ended before the span did, at end.
    bool hitEnd = false;
    off_t end = 0;
};

FileCopier::FileCopier(const FolderPath& destination)
    : FileCopier(destination, Options{})
{
}

// Opens the destination folder with O_PATH, which needs no read permission on
// it, and keeps the error when it cannot be opened.
FileCopier::FileCopier(const FolderPath& destination, Options options)
    : m_destination(destination)
    , m_options(options)
    , m_folder(retryOnEintr([&] {
        return ::open(destination.native().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }))
{
    if (!m_folder.valid())
        m_folderError = SysError::last();
}

SysError FileCopier::copy(const std::string& sourcePath, std::string_view name)
{
    const SysError error = copyFile(sourcePath, name);
    if (error.failed())
        report(sourcePath, name, error);
    return error;
}

// Opens and checks the source, then writes the copy into an unnamed file where
// the file system allows it and into a new file of its own otherwise.
SysError FileCopier::copyFile(const std::string& sourcePath, std::string_view name)
{
    if (!isOneComponent(name) || sourcePath.find('\0') != std::string::npos)
        return SysError(EINVAL);
    if (!m_folder.valid())
        return m_folderError;
    m_name.assign(name);

    // O_NONBLOCK keeps a FIFO from waiting for a writer; it is cleared again
    // once the source is known to be a regular file.
    UniqueFd source(retryOnEintr([&] {
        return ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }));
    if (!source.valid())
        return SysError::last();
    struct stat status;
    if (::fstat(source.get(), &status) != 0)
        return SysError::last();
    if (S_ISDIR(status.st_mode))
        return SysError(EISDIR);
    if (!S_ISREG(status.st_mode))
        return SysError(EINVAL);
    const int flags = ::fcntl(source.get(), F_GETFL);
    if (flags == -1 || ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
        return SysError::last();

    if (m_options.tmpFile) {
        UniqueFd target(retryOnEintr([&] {
            return ::openat(m_folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, privateMode);
        }));
        if (target.valid())
            return copyIntoUnnamed(source.get(), status, target);
        if (!refusesUnnamed(errno))
            return SysError::last();
    }
    return copyIntoExclusive(source.get(), status);
}

// Fills the unnamed file completely, then gives it its name: linkat fails when
// the name exists, whatever it is, and the file vanishes on close when it was
// never named.
SysError FileCopier::copyIntoUnnamed(int source, const struct stat& status, UniqueFd& target)
{
    struct stat identity;
    if (const SysError error = copyContents(source, status, target.get()); error.failed())
        return error;
    if (const SysError error = identify(target.get(), identity); error.failed())
        return error;
    char procPath[32];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", target.get());
    if (retryOnEintr([&] {
            return ::linkat(AT_FDCWD, procPath, m_folder.get(), m_name.c_str(), AT_SYMLINK_FOLLOW);
        }) != 0)
        return SysError::last();
    const SysError closed = closeTarget(target);
    if (closed.failed())
        removeCreated(identity);
    return closed;
}

// Creates the name exclusively (O_EXCL refuses any existing entry, a symbolic
// link included) and removes it again when the copy fails.
SysError FileCopier::copyIntoExclusive(int source, const struct stat& status)
{
    UniqueFd target(retryOnEintr([&] {
        return ::openat(m_folder.get(), m_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode);
    }));
    if (!target.valid())
        return SysError::last();
    struct stat identity;
    SysError error = identify(target.get(), identity);
    if (error.failed()) {
        // The file was created a moment ago by this call, so it is ours to remove.
        retryOnEintr([&] { return ::unlinkat(m_folder.get(), m_name.c_str(), 0); });
        return error;
    }
    error = copyContents(source, status, target.get());
    if (error.ok())
        error = closeTarget(target);
    if (error.failed())
        removeCreated(identity);
    return error;
}

// Moves the data by the fastest way the file systems accept, then carries the
// attributes over.
SysError FileCopier::copyContents(int source, const struct stat& status, int target)
{
    // A clone either takes the whole file or writes nothing, so any refusal
    // leaves an empty target for the slower ways; a real fault shows up there again.
    const bool cloned = m_options.reflink
        && retryOnEintr([&] { return ::ioctl(target, FICLONE, source); }) == 0;
    if (cloned && m_observer != nullptr)
        m_observer->Copied(static_cast<std::uint64_t>(status.st_size));
    if (!cloned) {
        Progress progress;
        progress.copyRange = m_options.copyRange;
        SysError error;
        if (status.st_size == 0) {
            // Pseudo files (procfs) report size 0 yet hold data, so an empty
            // file is read to its end rather than trusted.
            progress.copyRange = false;
            error = readWrite(source, target, 0, unbounded, progress);
        } else if (looksSparse(status)) {
            error = copySparse(source, status, target, progress);
        } else {
            error = copySpan(source, target, 0, status.st_size, progress);
        }
        if (error.failed())
            return error;
    }
    return carryAttributes(target, status);
}

// Copies only the source's data segments and sets the full size at the end,
// so holes stay holes. A source that shrinks meanwhile is copied as far as it goes.
SysError FileCopier::copySparse(int source, const struct stat& status, int target, Progress& progress)
{
    off_t size = status.st_size;
    off_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(source, offset, SEEK_DATA);
        off_t hole = size;
        if (data == -1) {
            if (errno == ENXIO)
                break;
            if (errno != EINVAL)
                return SysError::last();
            // The file system cannot tell data from holes: the rest is all data.
            data = offset;
        } else {
            hole = ::lseek(source, data, SEEK_HOLE);
            if (hole == -1)
                return SysError::last();
        }
        if (data >= size)
            break;
        hole = std::min(hole, size);
        if (const SysError error = copySpan(source, target, data, hole, progress); error.failed())
            return error;
        if (progress.hitEnd) {
            size = progress.end;
            break;
        }
        offset = hole;
    }
    if (retryOnEintr([&] { return ::ftruncate(target, size); }) != 0)
        return SysError::last();
    return {};
}

// Copies the bytes from offset up to limit to the same place in the target,
// with copy_file_range while it is accepted and read/write from there on.
SysError FileCopier::copySpan(int source, int target, off_t offset, off_t limit, Progress& progress)
{
    progress.hitEnd = false;
    while (progress.copyRange && offset < limit) {
        loff_t in = offset;
        loff_t out = offset;
        const auto length = static_cast<std::size_t>(std::min(limit - offset, rangeChunk));
        const ssize_t moved = retryOnEintr([&] {
            return ::copy_file_range(source, &in, target, &out, length, 0);
        });
        if (moved > 0) {
            offset += moved;
            progress.rangeMoved = true;
            if (m_observer != nullptr)
                m_observer->Copied(static_cast<std::uint64_t>(moved));
            continue;
        }
        if (moved == 0 && progress.rangeMoved) {
            progress.hitEnd = true;
            progress.end = offset;
            return {};
        }
        if (moved == -1 && !refusesRange(errno))
            return SysError::last();
        // Turned down, or nothing at all from a file that is not empty (pseudo
        // file systems): read/write takes over at the same offset.
        progress.copyRange = false;
    }
    return readWrite(source, target, offset, limit, progress);
}

// Copies through the reused buffer, writing each piece at its own offset and
// finishing short writes.
SysError FileCopier::readWrite(int source, int target, off_t offset, off_t limit, Progress& progress)
{
    char* data = buffer();
    while (offset < limit) {
        const auto wanted = static_cast<std::size_t>(std::min(limit - offset, off_t(bufferSize)));
        const ssize_t got = retryOnEintr([&] { return ::pread(source, data, wanted, offset); });
        if (got == -1)
            return SysError::last();
        if (got == 0) {
            progress.hitEnd = true;
            progress.end = offset;
            return {};
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = retryOnEintr([&] {
                return ::pwrite(target, data + done, static_cast<std::size_t>(got - done), offset + done);
            });
            if (put == -1)
                return SysError::last();
            // A write that takes nothing and reports no error has nowhere to put the data.
            if (put == 0)
                return SysError(ENOSPC);
            done += put;
        }
        offset += got;
        if (m_observer != nullptr)
            m_observer->Copied(static_cast<std::uint64_t>(got));
    }
    progress.end = offset;
    return {};
}

char* FileCopier::buffer()
{
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    return m_buffer.get();
}

// Removes the file a failed copy made at the current name, provided the name
// still refers to it. The copy's own failure stays the reason reported, so a
// removal that fails as well is not reported on top of it.
void FileCopier::removeCreated(const struct stat& identity) const
{
    struct stat now;
    if (::fstatat(m_folder.get(), m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (now.st_dev == identity.st_dev && now.st_ino == identity.st_ino)
        retryOnEintr([&] { return ::unlinkat(m_folder.get(), m_name.c_str(), 0); });
}

void FileCopier::report(const std::string& sourcePath, std::string_view name, SysError error) const
{
    std::string line = "tarvek: cannot copy ";
    line += sourcePath;
    line += " to ";
    line += m_destination.join(name);
    line += ": ";
    line += error.message();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace platform
