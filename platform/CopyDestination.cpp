#include "platform/CopyDestination.h"

#include "platform/FileSystemKind.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <libmount/libmount.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel keeps NTFS's magic to itself too; ntfs3 and the old ntfs driver share it.
constexpr long ntfsMagic = 0x5346544e;
// A copy this close to the free space left has the volume asked again.
constexpr std::uint64_t nearFree = std::uint64_t(1) << 20;

// The code points of a UTF-8 name; a byte that starts no valid sequence counts as one.
std::size_t codePoints(std::string_view name)
{
    std::size_t count = 0;
    for (const char byte : name) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// The umask of this process as the kernel shows it (Linux 4.7 on), read
// without setting it, which would race with any thread creating a file;
// nothing when it cannot be read.
std::optional<mode_t> currentUmask()
{
    const UniqueFd status(retryOnEintr([] { return ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); }));
    if (!status.valid())
        return std::nullopt;
    std::array<char, 4096> text{};
    std::size_t length = 0;
    while (length < text.size() - 1) {
        const ssize_t got
            = retryOnEintr([&] { return ::read(status.get(), text.data() + length, text.size() - 1 - length); });
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    const std::string_view lines(text.data(), length);
    constexpr std::string_view key = "\nUmask:";
    const std::size_t at = lines.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(text.data() + at + key.size(), &end, 8);
    if (end == text.data() + at + key.size() || mask > 0777)
        return std::nullopt;
    return static_cast<mode_t>(mask);
}

// Whether the folder open as fd (O_PATH) gives new files a default ACL, which
// then decides their bits in place of the umask; yes when it cannot be told.
bool hasDefaultAcl(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (retryOnEintr([&] { return ::getxattr(path.c_str(), "system.posix_acl_default", nullptr, 0); }) >= 0)
        return true;
    return errno != ENODATA && errno != EOPNOTSUPP;
}

struct MountTableUnref {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct MountIterFree {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

// The type of the mount that holds the folder open as fd, as the mount table
// names it ("fuse.fusefat"). A FUSE mount of a block device shows only as
// "fuseblk" there, so its type is what blkid finds on the device, when this
// process may read it. Empty when unknown.
std::string mountTypeOf(int fd)
{
    struct statx status { };
    if (retryOnEintr([&] { return ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status); }) != 0
        || (status.stx_mask & STATX_MNT_ID) == 0)
        return {};
    std::unique_ptr<libmnt_table, MountTableUnref> table(mnt_new_table());
    std::unique_ptr<libmnt_iter, MountIterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!table || !iter)
        return {};
    mnt_table_set_parser_errcb(table.get(), [](libmnt_table*, const char*, int) { return 1; });
    if (mnt_table_parse_file(table.get(), "/proc/self/mountinfo") != 0)
        return {};
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        if (static_cast<std::uint64_t>(mnt_fs_get_id(fs)) != status.stx_mnt_id)
            continue;
        const char* type = mnt_fs_get_fstype(fs);
        std::string found = type != nullptr ? type : "";
        const char* source = mnt_fs_get_source(fs);
        if (found == "fuseblk" && source != nullptr && std::string_view(source).starts_with("/dev/")) {
            int ambiguous = 0;
            if (char* probed = mnt_get_fstype(source, &ambiguous, nullptr)) {
                if (ambiguous == 0)
                    found = probed;
                std::free(probed);
            }
        }
        return found;
    }
    return {};
}

// The free space of the volume holding fd, in bytes, as this process may
// fill it: a privileged one may use the blocks kept for root as well. unit
// is the block a file's room is counted in, 0 when the volume tells no size.
SysError measureFree(int fd, std::uint64_t& free, std::uint64_t& unit)
{
    struct statvfs volume { };
    if (retryOnEintr([&] { return ::fstatvfs(fd, &volume); }) != 0)
        return SysError::last();
    unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    if (volume.f_blocks == 0)
        unit = 0;
    const std::uint64_t blocks = ::geteuid() == 0 ? volume.f_bfree : volume.f_bavail;
    free = blocks * unit;
    return {};
}

// FAT, exFAT and NTFS turn away names that hold these, whatever the driver.
bool hasWindowsReservedCharacter(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || std::string_view(R"("*:<>?\|)").find(c) != std::string_view::npos;
    });
}

bool hasNonAscii(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The Windows file systems, whether the kernel or a FUSE server drives them,
// as far as they differ here: in their time grain, and in fusefat taking no
// letter beyond ASCII.
enum class WindowsKind { None, Fat, FatAscii, Exfat, ExfatFuse, Ntfs };

// Which Windows file system the destination's is, by its type. mountType is
// the mount table's, or empty when unknown.
WindowsKind windowsKindOf(long type, std::string_view mountType, int fd)
{
    switch (type) {
    case MSDOS_SUPER_MAGIC:
        return WindowsKind::Fat;
    case EXFAT_SUPER_MAGIC:
        return WindowsKind::Exfat;
    case ntfsMagic:
        return WindowsKind::Ntfs;
    case FUSE_SUPER_MAGIC:
        break;
    default:
        return WindowsKind::None;
    }
    // A FUSE mount of a block device shows only as "fuseblk" in the mount table.
    std::string probed;
    if (mountType.empty() || mountType == "fuseblk") {
        probed = mountTypeOf(fd);
        mountType = probed;
    }
    std::string_view kind = mountType;
    for (const std::string_view prefix : {"fuseblk.", "fuse."}) {
        if (kind.starts_with(prefix)) {
            kind.remove_prefix(prefix.size());
            break;
        }
    }
    if (kind == "fusefat")
        return WindowsKind::FatAscii;
    if (kind == "vfat" || kind == "msdos" || kind == "fat")
        return WindowsKind::Fat;
    if (kind == "exfat")
        return WindowsKind::ExfatFuse;
    static constexpr std::array<std::string_view, 4> ntfs{"ntfs", "ntfs3", "ntfs-3g", "lowntfs-3g"};
    return std::find(ntfs.begin(), ntfs.end(), kind) != ntfs.end() ? WindowsKind::Ntfs : WindowsKind::None;
}

// The names the destination's file system turns away: FAT, exFAT and NTFS
// refuse the same characters.
CopyDestination::NameRule nameRuleOf(WindowsKind kind)
{
    switch (kind) {
    case WindowsKind::None:
        return CopyDestination::NameRule::Any;
    case WindowsKind::FatAscii:
        return CopyDestination::NameRule::WindowsAscii;
    default:
        return CopyDestination::NameRule::Windows;
    }
}

// How finely the file system keeps a modification time, in nanoseconds. FAT
// keeps even seconds; exFAT hundredths, but its FUSE server takes whole
// seconds only; NTFS tenths of a microsecond. A kind not known here gets a
// second, which every common one keeps at least.
std::int64_t timeGrainOf(long type, WindowsKind kind)
{
    constexpr std::int64_t second = 1000000000;
    switch (kind) {
    case WindowsKind::Fat:
    case WindowsKind::FatAscii:
        return 2 * second;
    case WindowsKind::Exfat:
        return second / 100;
    case WindowsKind::ExfatFuse:
        return second;
    case WindowsKind::Ntfs:
        return 100;
    case WindowsKind::None:
        break;
    }
    return FileSystemKind::isNative(type) ? 1 : second;
}

} // namespace

CopyDestination::CopyDestination(const FolderPath& folder, const Drive& drive)
    : CopyDestination(folder, &drive)
{
}

CopyDestination::CopyDestination(const FolderPath& folder)
    : CopyDestination(folder, nullptr)
{
}

CopyDestination::CopyDestination(const FolderPath& folder, const Drive* drive)
    : m_folder(folder)
    , m_fd(retryOnEintr([&] { return ::open(folder.native().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }))
    , m_removable(drive != nullptr && drive->type == DriveType::Removable)
{
    if (!m_fd.valid()) {
        m_error = SysError::last();
        return;
    }
    if (folder.identity()) {
        FolderIdentity now;
        if (const SysError error = FolderIdentity::read(m_fd.get(), now); error.failed()) {
            m_error = error;
        } else if (now != *folder.identity()) {
            m_error = SysError(ENODEV);
            m_changed = true;
        }
        if (m_error.failed()) {
            m_fd.reset();
            return;
        }
    }
    if (m_removable)
        m_mountWatch = MountWatch(m_fd.get());
    struct statfs volume { };
    if (retryOnEintr([&] { return ::fstatfs(m_fd.get(), &volume); }) != 0)
        return;
    const long type = static_cast<long>(volume.f_type);
    m_volume = RecoveryRecord::volumeOf(volume);
    m_closeNeverFails = FileSystemKind::isNative(type);
    if (FileSystemKind::isNative(type) && !hasDefaultAcl(m_fd.get()))
        m_umask = currentUmask();
    m_nameLimit = static_cast<long>(volume.f_namelen);
    m_limitInBytes = FileSystemKind::isNative(type);
    const WindowsKind windows
        = windowsKindOf(type, drive != nullptr ? std::string_view(drive->fileSystem) : std::string_view(), m_fd.get());
    m_nameRule = nameRuleOf(windows);
    m_timeGrain = timeGrainOf(type, windows);
    struct stat folderStatus { };
    if (type == BTRFS_SUPER_MAGIC || ::fstat(m_fd.get(), &folderStatus) != 0
        || measureFree(m_fd.get(), m_free, m_unit).failed())
        m_unit = 0;
    m_device = folderStatus.st_dev;
    m_clones = type == XFS_SUPER_MAGIC;
}

SysError CopyDestination::roomFor(std::uint64_t bytes, dev_t sourceDevice)
{
    if (m_unit == 0 || (m_clones && sourceDevice == m_device))
        return {};
    const std::uint64_t need = (bytes + m_unit - 1) / m_unit * m_unit;
    // Beyond what the copies themselves take, a volume spends some room on
    // their names and block maps.
    if (need + nearFree <= m_free)
        return {};
    std::uint64_t unit = 0;
    if (measureFree(m_fd.get(), m_free, unit).failed() || unit == 0)
        return {};
    return need > m_free ? SysError(ENOSPC) : SysError();
}

void CopyDestination::took(std::uint64_t bytes)
{
    if (m_unit == 0)
        return;
    const std::uint64_t used = (bytes + m_unit - 1) / m_unit * m_unit;
    m_free = used < m_free ? m_free - used : 0;
}

bool CopyDestination::stillChosen() const
{
    FolderIdentity held;
    if (!m_fd.valid() || FolderIdentity::read(m_fd.get(), held).failed())
        return false;
    if (m_folder.identity() && held != *m_folder.identity())
        return false;
    FolderIdentity atPath;
    return FolderIdentity::read(m_folder.native(), atPath).ok() && atPath == held;
}

SysError CopyDestination::refusesName(std::string_view name) const
{
    if (m_nameRule != NameRule::Any
        && (hasWindowsReservedCharacter(name) || (m_nameRule == NameRule::WindowsAscii && hasNonAscii(name))))
        return SysError(EILSEQ);
    if (m_nameLimit > 0) {
        const std::size_t length = m_limitInBytes ? name.size() : codePoints(name);
        if (length > static_cast<std::size_t>(m_nameLimit))
            return SysError(ENAMETOOLONG);
    }
    return {};
}

} // namespace platform
