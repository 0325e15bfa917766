#pragma once

#include "platform/DriveTable.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// A slow disk as a USB stick is one: an ext4 image on a loop device whose
// backing file lies in a folder passed through a FUSE server that writes at a
// set rate (tests/support/slowdisk.py), so that the kernel's page cache sits in
// front of a slow medium, which may be told to store data wrongly. For a child with mounts of its own
// (ChildProcess::enterPrivateMounts); everything goes when it goes out of scope.
class SlowDisk {
public:
    SlowDisk() = default;
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;
    ~SlowDisk()
    {
        setRate(0);
        if (!m_folder.empty() && ::umount2(m_folder.c_str(), 0) != 0)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        if (!m_loop.empty())
            ScratchVolume::run({"losetup", "-d", "/dev/" + m_loop});
        if (!m_medium.empty() && ::umount2(m_medium.c_str(), 0) != 0)
            ::umount2(m_medium.c_str(), MNT_DETACH);
        if (!m_backing.empty())
            ::umount2(m_backing.c_str(), MNT_DETACH);
    }

    // Makes the disk (size bytes, labelled label) in work, which must be an
    // empty folder, and mounts it at folder, writing at full speed until
    // setRate. Returns why that was refused, or an empty text.
    std::string mount(const std::string& work, const std::string& folder, const std::string& label,
                      off_t size = off_t(96) << 20)
    {
        const char* sources = std::getenv("TARVEK_SOURCE_DIR");
        const std::string server = std::string(sources != nullptr ? sources : ".") + "/tests/support/slowdisk.py";
        if (!ScratchVolume::run({"/usr/bin/python3", "-c", "import fuse"}))
            return "the system's python3 has no fuse module (python3-fuse)";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return "no usable /dev/fuse";
        const std::string backing = work + "/backing";
        const std::string medium = work + "/medium";
        m_rateFile = work + "/rate";
        m_spoilFile = work + "/spoil";
        if (::mkdir(backing.c_str(), 0700) != 0 || ::mkdir(medium.c_str(), 0700) != 0)
            return "cannot make the disk's folders";
        if (::mount("tmpfs", backing.c_str(), "tmpfs", 0, "size=128m") != 0)
            return "cannot mount a tmpfs for the medium";
        m_backing = backing;
        setRate(0);
        setSpoiling(false);
        if (!ScratchVolume::run({"/usr/bin/python3", server, backing, medium, m_rateFile, m_spoilFile}))
            return "the slow FUSE server does not start";
        m_medium = medium;
        const std::string image = medium + "/disk.img";
        if (!ScratchVolume::run({"truncate", "-s", std::to_string(size), image}))
            return "cannot make the image on the slow medium";
        std::string device;
        if (!ScratchVolume::run({"losetup", "--find", "--show", image}, &device) || device.size() <= 5)
            return "cannot attach the image to a loop device";
        m_loop = device.substr(5);
        if (!ScratchVolume::run({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", "-L", label, device}))
            return "mkfs.ext4 cannot make a file system on the loop device";
        if (!ScratchVolume::run({"mount", device, folder}))
            return "cannot mount the loop device";
        m_folder = folder;
        m_label = label;
        return {};
    }

    // Writes out the file system folder lies on (syncfs).
    static void flush(const std::string& folder)
    {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }

    // How fast the medium takes data, in bytes per second; 0 for no limit.
    void setRate(double bytesPerSecond) const
    {
        if (m_rateFile.empty())
            return;
        std::ofstream(m_rateFile) << static_cast<std::uint64_t>(bytesPerSecond) << '\n';
    }

    // While on, the medium changes the byte after each SpoilMark in what it
    // is given to store, and still answers every write as done.
    static constexpr std::string_view SpoilMark = "SPOILME!";
    void setSpoiling(bool spoiling) const
    {
        if (!m_spoilFile.empty())
            std::ofstream(m_spoilFile) << (spoiling ? "1\n" : "0\n");
    }

    // Unmounts the file system and mounts it again, as a stick pulled out
    // and put back: nothing of it is left in the page cache, and the loop
    // device's own buffers are dropped. Returns whether it is mounted again.
    bool remount() const { return ::umount2(m_folder.c_str(), 0) == 0 && mountAgain(); }
    // Mounts the file system at its folder again once it has been unmounted
    // (lazily, too, once the last file open on it is closed).
    bool mountAgain() const
    {
        ScratchVolume::run({"blockdev", "--flushbufs", "/dev/" + m_loop});
        return ScratchVolume::run({"mount", "/dev/" + m_loop, m_folder});
    }

    // The drive table of this machine as it stands, read through root from a
    // copy of the mount table with this disk marked removable or not, and
    // labelled as mounted.
    platform::DriveTable driveTable(const TestDir& root, bool removable) const
    {
        std::ifstream mounts("/proc/self/mountinfo");
        std::stringstream text;
        text << mounts.rdbuf();
        root.makeFile("proc/self/mountinfo", text.str());
        root.makeFile("sys/block/" + m_loop + "/removable", removable ? "1\n" : "0\n");
        root.makeFolder("dev/disk/by-label");
        root.makeLink("dev/disk/by-label/" + m_label, "../../" + m_loop);
        return platform::DriveTable::read(root.path());
    }

    // The kernel's name for the disk ("loop3").
    const std::string& device() const { return m_loop; }

    // Bytes the medium has taken since the loop device was made or last
    // reused: what the kernel counts as written to it.
    std::uint64_t bytesWritten() const
    {
        std::ifstream stat("/sys/block/" + m_loop + "/stat");
        std::uint64_t fields[7] = {};
        for (std::uint64_t& field : fields)
            stat >> field;
        return fields[6] * 512;
    }

private:
    std::string m_rateFile;
    std::string m_spoilFile;
    std::string m_backing;
    std::string m_medium;
    std::string m_loop;
    std::string m_folder;
    std::string m_label;
};
