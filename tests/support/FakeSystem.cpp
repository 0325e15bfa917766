/*
 * Builds the fake root's files on disk. Each mount or unmount rewrites the whole mountinfo file
 * from the kept list, in the order of the mounts. Disks and labels become files and relative
 * symlinks under sys and dev.
 */
#include "tests/support/FakeSystem.h"

#include <QTest>

#include <iterator>

void FakeSystem::mount(std::string_view target, std::string_view type, std::string_view source)
{
    // One number from m_nextId serves as mount id, device minor and peer group, so each line is
    // distinct; the parent id is always 1.
    const std::string id = std::to_string(m_nextId++);
    m_mounts.emplace_back(std::string(target),
                          id + " 1 8:" + id + " / " + std::string(target) + " rw,relatime shared:" + id + " - "
                              + std::string(type) + " " + std::string(source) + " rw\n");
    writeMountinfo();
}

void FakeSystem::unmount(std::string_view target)
{
    for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount) {
        if (mount->first == target) {
            // std::next(mount).base() is the forward iterator to the same element. Searching from
            // the back removes the latest mount at target first.
            m_mounts.erase(std::next(mount).base());
            writeMountinfo();
            return;
        }
    }
    QFAIL("nothing is mounted there");
}

void FakeSystem::disk(std::string_view name, std::string_view devicePath, bool removable)
{
    const std::string device = "sys/devices/" + std::string(devicePath) + "/block/" + std::string(name);
    m_dir.makeFile(device + "/removable", removable ? "1\n" : "0\n");
    m_dir.makeFolder("sys/block");
    m_dir.makeLink("sys/block/" + std::string(name),
                   "../devices/" + std::string(devicePath) + "/block/" + std::string(name));
}

void FakeSystem::removableDisk(std::string_view name)
{
    m_dir.makeFile("sys/block/" + std::string(name) + "/removable", "1\n");
}

void FakeSystem::label(std::string_view encodedLabel, std::string_view device)
{
    m_dir.makeFolder("dev/disk/by-label");
    m_dir.makeLink("dev/disk/by-label/" + std::string(encodedLabel), "../../" + std::string(device));
}

void FakeSystem::writeMountinfo() const
{
    std::string mountinfo;
    for (const auto& mount : m_mounts)
        mountinfo += mount.second;
    m_dir.makeFile("proc/self/mountinfo", mountinfo);
    // sys/block exists even before any disk is added.
    m_dir.makeFolder("sys/block");
}
