#include "platform/DataMover.h"

#include "platform/WriteBehind.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t bufferSize = std::size_t(256) * 1024;
// One copy_file_range call is asked for at most this much, so that a stop is
// seen soon even on a slow disk; each call still moves far more than the
// buffer of read/write does.
constexpr off_t rangeChunk = off_t(4) << 20;
constexpr off_t unbounded = std::numeric_limits<off_t>::max();

// How copy_file_range says it cannot handle this pair of files, as opposed to
// the copy itself failing (ENOSPC, EIO, EFBIG), which the plain way would only
// run into again.
bool refusesRange(int code)
{
    return code == ENOSYS || code == EOPNOTSUPP || code == EXDEV || code == EINVAL || code == EPERM || code == EBADF
        || code == ETXTBSY;
}

// The refusals of a clone or copy_file_range that hold for the pair of file
// systems, not for one file (btrfs refuses single nodatacow files with EINVAL),
// so later sources from the same file system need not ask again.
bool refusedForFileSystem(int code)
{
    return code == EOPNOTSUPP || code == EXDEV || code == ENOSYS || code == ENOTTY;
}

// How ftruncate says it cannot make a file longer (FAT through FUSE: EPERM).
bool refusesExtending(int code)
{
    return code == EPERM || code == EOPNOTSUPP || code == ENOSYS;
}

// A file with fewer allocated blocks than its size holds holes worth keeping.
bool looksSparse(const struct stat& status)
{
    return static_cast<off_t>(status.st_blocks) * 512 < status.st_size;
}

} // namespace

// How far one file's data has got.
struct DataMover::Progress {
    // copy_file_range has not been turned down for this file.
    bool copyRange = true;
    // copy_file_range has moved at least one byte for this file.
    bool rangeMoved = false;
    // The source ended before the span did, at end.
    bool hitEnd = false;
    off_t end = 0;
    // The source's file system, for remembering a refusal that holds for all of it.
    dev_t sourceDevice = 0;
    // The failure, if any, came from reading the source.
    bool atSource = false;
};

DataMover::DataMover()
    : DataMover(Options{})
{
}

DataMover::DataMover(Options options)
    : DataMover(options, CopyContext{})
{
}

DataMover::DataMover(Options options, const CopyContext& context)
    : m_options(options)
    , m_observer(context.observer)
    , m_stop(context.stop)
    , m_writeBehind(context.writeBehind)
{
}

// Tries a clone first: it either takes the whole file or writes nothing, so
// any refusal leaves an empty target for the slower ways, where a real fault
// shows up again. A file of size 0 has nothing to clone and may be a pseudo file.
DataMover::Result DataMover::move(int source, const struct stat& status, int target)
{
    if (m_options.reflink && status.st_size > 0 && m_cloneRefusedFrom != status.st_dev) {
        if (retryOnEintr([&] { return ::ioctl(target, FICLONE, source); }) == 0) {
            // A clone shares the source's blocks: there is no data to send on.
            if (m_observer != nullptr)
                m_observer->Copied(static_cast<std::uint64_t>(status.st_size));
            if (m_writeBehind != nullptr)
                m_writeBehind->settled(static_cast<std::uint64_t>(status.st_size));
            return {};
        }
        if (refusedForFileSystem(errno))
            m_cloneRefusedFrom = status.st_dev;
    }
    Progress progress;
    progress.copyRange = m_options.copyRange && m_rangeRefusedFrom != status.st_dev;
    progress.sourceDevice = status.st_dev;
    if (m_writeBehind != nullptr) {
        if (const SysError error = m_writeBehind->startFile(target); error.failed())
            return {error, Side::Destination};
    }
    SysError error;
    if (status.st_size == 0) {
        // Some files report size 0 yet hold data, so an empty file is read to
        // its end rather than trusted.
        progress.copyRange = false;
        error = readWrite(source, target, 0, unbounded, progress);
    } else if (looksSparse(status)) {
        error = moveSparse(source, status, target, progress);
    } else {
        error = moveSpan(source, target, 0, status.st_size, progress);
    }
    if (m_writeBehind != nullptr) {
        if (error.ok())
            error = m_writeBehind->endFile();
        if (error.failed())
            m_writeBehind->abandonFile();
    }
    return {error, error.failed() && progress.atSource ? Side::Source : Side::Destination};
}

// Copies only the source's data segments and sets the full size at the end,
// so holes stay holes. A source that shrinks meanwhile is copied as far as it goes.
SysError DataMover::moveSparse(int source, const struct stat& status, int target, Progress& progress)
{
    off_t size = status.st_size;
    off_t offset = 0;
    off_t filled = 0;
    while (offset < size) {
        off_t data = ::lseek(source, offset, SEEK_DATA);
        off_t hole = size;
        if (data == -1) {
            if (errno == ENXIO)
                break;
            if (errno != EINVAL) {
                progress.atSource = true;
                return SysError::last();
            }
            // The file system cannot tell data from holes: the rest is all data.
            data = offset;
        } else {
            hole = ::lseek(source, data, SEEK_HOLE);
            if (hole == -1) {
                progress.atSource = true;
                return SysError::last();
            }
        }
        if (data >= size)
            break;
        hole = std::min(hole, size);
        if (const SysError error = moveSpan(source, target, data, hole, progress); error.failed())
            return error;
        if (progress.hitEnd) {
            size = progress.end;
            filled = size;
            break;
        }
        filled = hole;
        offset = hole;
    }
    if (retryOnEintr([&] { return ::ftruncate(target, size); }) == 0)
        return {};
    if (!refusesExtending(errno) || filled >= size)
        return SysError::last();
    return writeZeros(target, filled, size);
}

// Copies the bytes from offset up to limit to the same place in the target,
// with copy_file_range while it is accepted and read/write from there on.
SysError DataMover::moveSpan(int source, int target, off_t offset, off_t limit, Progress& progress)
{
    progress.hitEnd = false;
    while (progress.copyRange && offset < limit) {
        if (stopping())
            return SysError(ECANCELED);
        loff_t in = offset;
        loff_t out = offset;
        const auto length = static_cast<std::size_t>(std::min(limit - offset, rangeChunk));
        const ssize_t moved = retryOnEintr([&] { return ::copy_file_range(source, &in, target, &out, length, 0); });
        if (moved > 0) {
            offset += moved;
            progress.rangeMoved = true;
            if (const SysError error = landed(offset - moved, moved); error.failed())
                return error;
            continue;
        }
        if (moved == 0 && progress.rangeMoved) {
            progress.hitEnd = true;
            progress.end = offset;
            return {};
        }
        if (moved == -1 && !refusesRange(errno))
            return SysError::last();
        if (moved == -1 && !progress.rangeMoved && refusedForFileSystem(errno))
            m_rangeRefusedFrom = progress.sourceDevice;
        // Turned down, or nothing at all from a file that is not empty:
        // read/write takes over at the same offset.
        progress.copyRange = false;
    }
    return readWrite(source, target, offset, limit, progress);
}

// Copies through the reused buffer, writing each piece at its own offset and
// finishing short writes.
SysError DataMover::readWrite(int source, int target, off_t offset, off_t limit, Progress& progress)
{
    char* data = buffer();
    while (offset < limit) {
        if (stopping())
            return SysError(ECANCELED);
        const auto wanted = static_cast<std::size_t>(std::min(limit - offset, off_t(bufferSize)));
        const ssize_t got = retryOnEintr([&] { return ::pread(source, data, wanted, offset); });
        if (got == -1) {
            progress.atSource = true;
            return SysError::last();
        }
        if (got == 0) {
            progress.hitEnd = true;
            progress.end = offset;
            return {};
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = retryOnEintr(
                [&] { return ::pwrite(target, data + done, static_cast<std::size_t>(got - done), offset + done); });
            if (put == -1)
                return SysError::last();
            // A write that takes nothing and reports no error has nowhere to put the data.
            if (put == 0)
                return SysError(ENOSPC);
            done += put;
        }
        offset += got;
        if (const SysError error = landed(offset - got, got); error.failed())
            return error;
    }
    progress.end = offset;
    return {};
}

// Writes zeros from offset up to limit, for a target that cannot be extended
// by ftruncate; they count as copied bytes.
SysError DataMover::writeZeros(int target, off_t offset, off_t limit)
{
    char* zeros = buffer();
    std::memset(zeros, 0, static_cast<std::size_t>(std::min(limit - offset, off_t(bufferSize))));
    while (offset < limit) {
        if (stopping())
            return SysError(ECANCELED);
        const auto wanted = static_cast<std::size_t>(std::min(limit - offset, off_t(bufferSize)));
        const ssize_t put = retryOnEintr([&] { return ::pwrite(target, zeros, wanted, offset); });
        if (put == -1)
            return SysError::last();
        if (put == 0)
            return SysError(ENOSPC);
        offset += put;
        if (const SysError error = landed(offset - put, put); error.failed())
            return error;
    }
    return {};
}

// Every piece of data that reaches the target passes here: the observer
// counts it, and on a destination whose write-out is followed it is sent on
// to the medium.
SysError DataMover::landed(off_t offset, off_t bytes)
{
    if (m_observer != nullptr)
        m_observer->Copied(static_cast<std::uint64_t>(bytes));
    if (m_writeBehind != nullptr)
        return m_writeBehind->wrote(offset, static_cast<std::uint64_t>(bytes));
    return {};
}

char* DataMover::buffer()
{
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    return m_buffer.get();
}

} // namespace platform
