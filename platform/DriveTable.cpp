#include "platform/DriveTable.h"

#include "platform/Ascii.h"
#include "platform/FolderReader.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include <fcntl.h>
#include <libmount/libmount.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char lastLetter = 'Z';

struct Mount {
    std::string fileSystem;
    std::string source;
    int id = 0;
};

struct TableFree {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

// The names along a path; empty ones (from "//" or the leading "/") dropped.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts = Ascii::split(path, '/');
    std::erase_if(parts, [](std::string_view part) { return part.empty(); });
    return parts;
}

bool isUnder(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The places where media are mounted: /mnt/NAME, /media/NAME, /media/USER/NAME
// and /run/media/USER/NAME.
bool isMediaMountPoint(std::string_view target)
{
    const auto parts = components(target);
    if (parts.size() == 2)
        return parts[0] == "mnt" || parts[0] == "media";
    if (parts.size() == 3)
        return parts[0] == "media";
    if (parts.size() == 4)
        return parts[0] == "run" && parts[1] == "media";
    return false;
}

bool isSystemFolder(std::string_view target)
{
    return isUnder(target, "/proc") || isUnder(target, "/sys") || isUnder(target, "/dev") || isUnder(target, "/run");
}

// FUSE mounts name their kind after "fuse.", as in "fuse.sshfs".
bool isNetworkFileSystem(std::string_view type)
{
    static constexpr std::array<std::string_view, 11> network{"nfs",   "nfs4", "cifs", "smb3",      "smbfs", "9p",
                                                              "sshfs", "afs",  "ceph", "glusterfs", "davfs"};
    if (type.starts_with("fuse."))
        type.remove_prefix(5);
    return std::find(network.begin(), network.end(), type) != network.end();
}

// The mount table as libmount reads it (escapes such as \040 decoded), one
// entry per mount point: a point mounted over keeps its topmost mount, which
// mountinfo lists last. A missing or unreadable table yields no entries.
std::map<std::string, Mount> readMounts(const std::string& path)
{
    std::map<std::string, Mount> mounts;
    std::unique_ptr<libmnt_table, TableFree> table(mnt_new_table());
    std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!table || !iter)
        return mounts;
    // A line libmount cannot parse is skipped rather than losing the whole table.
    mnt_table_set_parser_errcb(table.get(), [](libmnt_table*, const char*, int) { return 1; });
    if (mnt_table_parse_file(table.get(), path.c_str()) != 0)
        return mounts;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const char* target = mnt_fs_get_target(fs);
        if (target == nullptr || target[0] != '/')
            continue;
        const char* type = mnt_fs_get_fstype(fs);
        const char* source = mnt_fs_get_source(fs);
        mounts[target] = Mount{type ? type : "", source ? source : "", mnt_fs_get_id(fs)};
    }
    return mounts;
}

// Reads the target of a symbolic link; empty when path is no link.
std::string linkTarget(int folderFd, const std::string& path)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length
            = retryOnEintr([&] { return ::readlinkat(folderFd, path.c_str(), target.data(), target.size()); });
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The kernel's name for the device a mount comes from ("sdb1" for /dev/sdb1),
// following a link such as /dev/mapper/NAME -> ../dm-0. Empty for a source
// that is no device.
std::string kernelName(const std::string& root, std::string_view source)
{
    if (!source.starts_with("/dev/") || source.size() <= 5)
        return {};
    const std::string target = linkTarget(AT_FDCWD, FolderPath(root).join(source.substr(1)));
    return std::string(FolderPath(target.empty() ? std::string(source) : target).name());
}

bool exists(const std::string& path)
{
    return retryOnEintr([&] { return ::access(path.c_str(), F_OK); }) == 0;
}

// The whole disk that a partition belongs to: sdb1 is on sdb, mmcblk0p1 on
// mmcblk0, nvme0n1p2 on nvme0n1. A name that is a disk already stays.
std::string diskOf(const std::string& root, const std::string& device)
{
    if (exists(FolderPath(root).join("sys/block/" + device)))
        return device;
    std::string disk = device;
    while (!disk.empty() && disk.back() >= '0' && disk.back() <= '9')
        disk.pop_back();
    if (disk.size() >= 2 && disk.back() == 'p' && disk[disk.size() - 2] >= '0' && disk[disk.size() - 2] <= '9')
        disk.pop_back();
    return disk;
}

bool removableFlagSet(const std::string& path)
{
    UniqueFd fd(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return false;
    char flag = '0';
    const ssize_t length = retryOnEintr([&] { return ::read(fd.get(), &flag, 1); });
    return length == 1 && flag == '1';
}

// A USB bus shows in the disk's device path as a component "usbN".
bool sitsOnUsb(const std::string& diskLink)
{
    const std::string devicePath = linkTarget(AT_FDCWD, diskLink);
    for (std::string_view part : components(devicePath)) {
        if (!part.starts_with("usb"))
            continue;
        part.remove_prefix(3);
        if (!part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

bool isRemovable(const std::string& root, const std::string& device)
{
    if (device.empty())
        return false;
    const std::string disk = FolderPath(root).join("sys/block/" + diskOf(root, device));
    return removableFlagSet(disk + "/removable") || sitsOnUsb(disk);
}

// udev writes the bytes a link name cannot hold as "\xHH".
std::string decodeUdevName(std::string_view name)
{
    std::string decoded;
    decoded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int high = Ascii::hexValue(name[i + 2]);
            const int low = Ascii::hexValue(name[i + 3]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        decoded += name[i];
    }
    return decoded;
}

// Volume labels by kernel device name, from the links in dev/disk/by-label.
std::map<std::string, std::string, std::less<>> readLabels(const std::string& root)
{
    std::map<std::string, std::string, std::less<>> labels;
    FolderReader reader(FolderPath(root).join("dev/disk/by-label"));
    while (const dirent* entry = reader.next()) {
        const std::string target = linkTarget(reader.fd(), entry->d_name);
        if (!target.empty())
            labels.emplace(std::string(FolderPath(target).name()), decodeUdevName(entry->d_name));
    }
    return labels;
}

DriveType typeOf(const std::string& root, const Mount& mount, const std::string& device)
{
    const std::string_view type = mount.fileSystem;
    if (isNetworkFileSystem(type))
        return DriveType::Network;
    if (type == "iso9660" || type == "udf" || mount.source.starts_with("/dev/sr"))
        return DriveType::CdRom;
    if (type == "tmpfs" || type == "ramfs")
        return DriveType::RamDisk;
    if (isRemovable(root, device))
        return DriveType::Removable;
    return DriveType::Fixed;
}

Drive makeDrive(const std::string& root, char letter, const std::string& mountPoint, const Mount& mount,
                const std::map<std::string, std::string, std::less<>>& labels)
{
    Drive drive;
    drive.letter = letter;
    drive.mountPoint = mountPoint;
    drive.fileSystem = mount.fileSystem;
    drive.mountId = mount.id;
    const std::string device = kernelName(root, mount.source);
    drive.type = typeOf(root, mount, device);
    if (drive.type == DriveType::Network) {
        drive.remoteName = mount.source;
    } else if (!device.empty()) {
        const auto label = labels.find(device);
        if (label != labels.end())
            drive.volumeLabel = label->second;
    }
    return drive;
}

} // namespace

DriveTable::DriveTable()
{
    Drive system;
    system.mountPoint = "/";
    m_drives.push_back(system);
}

// Reads only below root's proc, sys and dev: a medium itself is never opened,
// so an empty card reader or an unreachable server cannot stall the table.
DriveTable DriveTable::read(const std::string& root)
{
    return read(root, DriveTable());
}

DriveTable DriveTable::read(const std::string& root, const DriveTable& previous)
{
    DriveTable table;
    const auto mounts = readMounts(FolderPath(root).join("proc/self/mountinfo"));
    if (mounts.empty())
        return table;
    const auto labels = readLabels(root);
    if (const auto system = mounts.find("/"); system != mounts.end())
        table.m_drives.front() = makeDrive(root, 'C', "/", system->second, labels);

    // The mounts stay in mount-point order, so that the new ones take the
    // free letters in that order.
    std::vector<std::pair<const std::string*, const Mount*>> listed;
    for (const auto& [mountPoint, mount] : mounts) {
        if (mountPoint == "/")
            continue;
        if (isMediaMountPoint(mountPoint) || (isNetworkFileSystem(mount.fileSystem) && !isSystemFolder(mountPoint)))
            listed.emplace_back(&mountPoint, &mount);
    }
    std::map<std::string_view, char> letters;
    std::array<bool, lastLetter - 'A' + 1> taken{};
    for (const auto& [mountPoint, mount] : listed) {
        for (const Drive& drive : previous.m_drives) {
            if (drive.letter != 'C' && drive.mountPoint == *mountPoint) {
                letters.emplace(*mountPoint, drive.letter);
                taken[static_cast<std::size_t>(drive.letter - 'A')] = true;
            }
        }
    }
    char next = 'D';
    for (const auto& [mountPoint, mount] : listed) {
        if (letters.contains(*mountPoint))
            continue;
        while (next <= lastLetter && taken[static_cast<std::size_t>(next - 'A')])
            ++next;
        if (next > lastLetter)
            break;
        letters.emplace(*mountPoint, next);
        taken[static_cast<std::size_t>(next - 'A')] = true;
    }
    for (const auto& [mountPoint, mount] : listed) {
        if (const auto letter = letters.find(*mountPoint); letter != letters.end())
            table.m_drives.push_back(makeDrive(root, letter->second, *mountPoint, *mount, labels));
    }
    table.m_mounts.reserve(mounts.size());
    for (const auto& [mountPoint, mount] : mounts) {
        char letter = mountPoint == "/" ? 'C' : '\0';
        if (const auto lettered = letters.find(mountPoint); lettered != letters.end())
            letter = lettered->second;
        table.m_mounts.push_back(makeDrive(root, letter, mountPoint, mount, labels));
    }
    std::sort(table.m_drives.begin(), table.m_drives.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return table;
}

const std::vector<Drive>& DriveTable::drives() const
{
    return m_drives;
}

const Drive* DriveTable::find(char letter) const
{
    letter = Ascii::upper(letter);
    for (const Drive& drive : m_drives) {
        if (drive.letter == letter)
            return &drive;
    }
    return nullptr;
}

const Drive& DriveTable::driveOf(const FolderPath& folder) const
{
    const Drive* best = &m_drives.front();
    for (const Drive& drive : m_drives) {
        if (drive.mountPoint.size() > best->mountPoint.size() && isUnder(folder.native(), drive.mountPoint))
            best = &drive;
    }
    return *best;
}

const Drive& DriveTable::mountOf(const FolderPath& folder) const
{
    const Drive* best = nullptr;
    for (const Drive& mount : m_mounts) {
        if ((best == nullptr || mount.mountPoint.size() > best->mountPoint.size())
            && isUnder(folder.native(), mount.mountPoint))
            best = &mount;
    }
    return best != nullptr ? *best : m_drives.front();
}

std::string DriveTable::windowsForm(const FolderPath& folder) const
{
    const Drive& drive = driveOf(folder);
    std::string_view rest = folder.native();
    if (isUnder(rest, drive.mountPoint))
        rest.remove_prefix(drive.mountPoint == "/" ? 0 : drive.mountPoint.size());
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    std::string form;
    form.reserve(3 + rest.size());
    form += drive.letter;
    form += ":\\";
    for (const char c : rest)
        form += c == '/' ? '\\' : c;
    return form;
}

// Either slash separates names; empty names and "." are dropped and ".."
// climbs, but never above the drive's root, as a typed path does on Windows.
std::optional<FolderPath> DriveTable::nativePath(std::string_view text) const
{
    if (text.size() < 2 || text[1] != ':')
        return std::nullopt;
    const char letter = text[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
        return std::nullopt;
    const Drive* drive = find(letter);
    if (drive == nullptr)
        return std::nullopt;
    std::vector<std::string_view> names;
    std::size_t pos = 2;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("\\/", pos), text.size());
        const std::string_view name = text.substr(pos, end - pos);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        pos = end + 1;
    }
    FolderPath path(drive->mountPoint);
    for (const std::string_view name : names)
        path = path.child(name);
    return path;
}

} // namespace platform
