#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A small file system of a chosen kind, made in an image file and mounted at
// a folder, for a test that runs in a child process with mounts of its own
// (ChildProcess::enterPrivateMounts). Kinds the kernel lacks come through FUSE.
// It is unmounted again when it goes out of scope, which also ends a FUSE
// server's process.
class ScratchVolume {
public:
    enum Kind { Tmpfs, Ext4, Btrfs, ExfatFuse, FatFuse };

    static const char* name(Kind kind)
    {
        static const char* const names[] = {"tmpfs", "ext4", "btrfs", "exFAT through FUSE", "FAT through FUSE"};
        return names[kind];
    }

    ScratchVolume() = default;
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;
    ~ScratchVolume()
    {
        if (!m_folder.empty() && ::umount2(m_folder.c_str(), 0) != 0)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        if (!m_loop.empty())
            run({"losetup", "-d", m_loop});
    }

    // Makes a file system of kind in image (created here, size bytes) and
    // mounts it at folder. Returns why that was refused, or an empty text.
    std::string mount(Kind kind, const std::string& image, const std::string& folder, off_t size = off_t(128) << 20)
    {
        if (std::string refused = make(kind, image, size); !refused.empty())
            return refused;
        return attach(kind, image, folder);
    }

    // Makes a file system of kind in image (created here, size bytes), to be
    // mounted by attach. A tmpfs needs no image. Returns why that was
    // refused, or an empty text.
    static std::string make(Kind kind, const std::string& image, off_t size = off_t(128) << 20)
    {
        if (kind == Tmpfs)
            return {};
        if (::access("/dev/fuse", R_OK | W_OK) != 0 && (kind == ExfatFuse || kind == FatFuse))
            return "no usable /dev/fuse";
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, size) != 0) {
            if (fd >= 0)
                ::close(fd);
            return "cannot make the image file";
        }
        ::close(fd);
        switch (kind) {
        case Ext4:
            if (!run({"mkfs.ext4", "-q", "-F", image}))
                return "mkfs.ext4 cannot make a file system here";
            break;
        case Btrfs:
            if (!run({"mkfs.btrfs", "-q", image}))
                return "mkfs.btrfs (btrfs-progs) cannot make a file system here";
            break;
        case ExfatFuse:
            if (!run({"mkfs.exfat", image}))
                return "mkfs.exfat (exfatprogs) cannot make a file system here";
            break;
        case FatFuse:
            if (!run({"mkfs.vfat", image}))
                return "mkfs.vfat (dosfstools) cannot make a file system here";
            break;
        case Tmpfs:
            break;
        }
        return {};
    }

    // Mounts the file system of kind that image holds at folder, as a stick
    // put in again: a tmpfs comes back empty. Returns why that was refused,
    // or an empty text.
    std::string attach(Kind kind, const std::string& image, const std::string& folder)
    {
        switch (kind) {
        case Tmpfs:
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") != 0)
                return "cannot mount a tmpfs";
            break;
        case Ext4:
            if (!run({"mount", "-o", "loop", image, folder}))
                return "cannot mount an ext4 image through a loop device";
            break;
        case Btrfs:
            if (!run({"mount", "-o", "loop", image, folder}))
                return "cannot mount a btrfs image through a loop device";
            break;
        case ExfatFuse: {
            // The exFAT server wants a block device when it runs as root.
            std::string loop;
            if (!run({"losetup", "--find", "--show", image}, &loop) || loop.empty())
                return "cannot attach the exFAT image to a loop device";
            m_loop = loop;
            if (!run({"mount.exfat-fuse", m_loop, folder}))
                return "mount.exfat-fuse (exfat-fuse) cannot mount the image";
            break;
        }
        case FatFuse:
            m_image = image;
            if (!run({"fusefat", "-o", "rw+", image, folder}))
                return "fusefat cannot mount the image read-write";
            break;
        }
        m_folder = folder;
        return {};
    }

    // Unmounts the file system before the volume goes out of scope, as a
    // stick is pulled out once it is written: a FUSE server has ended, and
    // so has written out all it held, when this returns.
    void unmount()
    {
        const pid_t server = serverPid();
        if (server != 0)
            ::kill(server, SIGCONT);
        if (!m_folder.empty() && ::umount2(m_folder.c_str(), 0) != 0)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        m_folder.clear();
        for (int waited = 0; server != 0 && running(server) && waited < 500; ++waited)
            ::usleep(10000);
        m_image.clear();
        if (!m_loop.empty())
            run({"losetup", "-d", m_loop});
        m_loop.clear();
    }

    // The process of the FUSE server behind the volume, found by the image
    // or loop device on its command line, so that a test can stop it
    // (stopAndWait, tests/support/StopAndWait.h) as a disk that does not
    // answer; 0 when there is none.
    pid_t serverPid() const
    {
        const std::string& device = m_loop.empty() ? m_image : m_loop;
        if (device.empty())
            return 0;
        DIR* processes = ::opendir("/proc");
        if (processes == nullptr)
            return 0;
        pid_t found = 0;
        while (const dirent* entry = ::readdir(processes)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0 || pid == ::getpid())
                continue;
            const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            std::string line(4096, '\0');
            const ssize_t got = ::read(fd, line.data(), line.size());
            ::close(fd);
            line.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            for (std::size_t at = 0; at < line.size() && found == 0;) {
                const std::size_t end = std::min(line.find('\0', at), line.size());
                if (line.compare(at, end - at, device) == 0)
                    found = pid;
                at = end + 1;
            }
            if (found != 0)
                break;
        }
        ::closedir(processes);
        return found;
    }

    // Runs a command with its output thrown away, or its first line kept in
    // firstLine, and tells whether it exited with status 0.
    static bool run(std::vector<std::string> arguments, std::string* firstLine = nullptr)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ends[2] = {-1, -1};
        if (firstLine != nullptr && ::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (firstLine != nullptr)
            posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (firstLine != nullptr) {
            ::close(ends[1]);
            std::string text;
            char chunk[256];
            for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
                if (got > 0)
                    text.append(chunk, static_cast<std::size_t>(got));
                else if (errno != EINTR)
                    break;
            }
            ::close(ends[0]);
            *firstLine = text.substr(0, text.find('\n'));
        }
        if (spawned != 0)
            return false;
        int status = 0;
        while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    // Whether pid still runs; a process that has ended but is not yet
    // reaped counts as ended.
    static bool running(pid_t pid)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(file, text))
            return false;
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

    std::string m_folder;
    std::string m_loop;
    std::string m_image;
};
