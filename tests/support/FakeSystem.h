#pragma once

#include "platform/DriveTable.h"
#include "tests/support/TestDir.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A fake system root: a mountinfo file and the sys and dev entries a drive
// table reads, built up one mount or device at a time. Nothing is mounted at
// first, not even the root file system.
class FakeSystem {
public:
    // target is written as mountinfo holds it, blanks as "\040".
    void mount(std::string_view target, std::string_view type, std::string_view source);
    // Takes away the topmost mount at target, as umount does; fails the test
    // when nothing is mounted there.
    void unmount(std::string_view target);
    // A disk under sys/block as the kernel shows it: a link into sys/devices.
    void disk(std::string_view name, std::string_view devicePath, bool removable);
    // A disk with its removable flag set and no device path.
    void removableDisk(std::string_view name);
    // encodedLabel is the link name as udev writes it ("MY\x20STICK").
    void label(std::string_view encodedLabel, std::string_view device);
    void folder(std::string_view relative) const { m_dir.makeFolder(relative); }
    void link(std::string_view relative, std::string_view target) const { m_dir.makeLink(relative, target); }

    platform::DriveTable read() const { return platform::DriveTable::read(m_dir.path()); }
    platform::DriveTable read(const platform::DriveTable& previous) const
    {
        return platform::DriveTable::read(m_dir.path(), previous);
    }
    // The root to read a table from, as it stands after the last change.
    const std::string& root() const { return m_dir.path(); }

private:
    void writeMountinfo() const;

    TestDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_mounts; // target, mountinfo line
    int m_nextId = 20;
};
