#include "platform/RecoveryRecord.h"

#include "platform/FolderReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view filePrefix = "copying-";
constexpr std::string_view header = "tarvek-recovery 1\n";

// One entry as written: the header, then kind, device, inode, size, seconds
// and nanoseconds of the modification time a line each, then the path, which
// runs to the end of the file and so may hold any byte.
struct Entry {
    RecoveryRecord::Kind kind = RecoveryRecord::Kind::Temporary;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    long long size = 0;
    long long seconds = 0;
    long long nanoseconds = 0;
    std::string path;
};

std::string format(const Entry& entry)
{
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%c\n%llu\n%llu\n%lld\n%lld\n%lld\n",
                  entry.kind == RecoveryRecord::Kind::Final ? 'F' : 'T',
                  static_cast<unsigned long long>(entry.device), static_cast<unsigned long long>(entry.inode),
                  entry.size, entry.seconds, entry.nanoseconds);
    std::string text(header);
    text += numbers;
    text += entry.path;
    return text;
}

bool takeNumber(std::string_view& text, long long& value)
{
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0)
        return false;
    const std::string digits(text.substr(0, end));
    char* stop = nullptr;
    errno = 0;
    value = std::strtoll(digits.c_str(), &stop, 10);
    if (errno != 0 || stop != digits.c_str() + digits.size())
        return false;
    text.remove_prefix(end + 1);
    return true;
}

// A torn or foreign file parses as nothing, and then nothing is removed for it.
bool parse(std::string_view text, Entry& entry)
{
    if (text.substr(0, header.size()) != header)
        return false;
    text.remove_prefix(header.size());
    if (text.size() < 2 || (text[0] != 'F' && text[0] != 'T') || text[1] != '\n')
        return false;
    entry.kind = text[0] == 'F' ? RecoveryRecord::Kind::Final : RecoveryRecord::Kind::Temporary;
    text.remove_prefix(2);
    long long device = 0;
    long long inode = 0;
    if (!takeNumber(text, device) || !takeNumber(text, inode) || !takeNumber(text, entry.size)
        || !takeNumber(text, entry.seconds) || !takeNumber(text, entry.nanoseconds))
        return false;
    entry.device = static_cast<std::uint64_t>(device);
    entry.inode = static_cast<std::uint64_t>(inode);
    entry.path.assign(text);
    return !entry.path.empty() && entry.path.front() == '/';
}

SysError readAll(int fd, std::string& text)
{
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = retryOnEintr([&] { return ::read(fd, chunk, sizeof chunk); });
        if (got < 0)
            return SysError::last();
        if (got == 0)
            return {};
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

SysError writeAll(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = retryOnEintr(
            [&] { return ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done)); });
        if (put < 0)
            return SysError::last();
        if (put == 0)
            return SysError(ENOSPC);
        done += static_cast<std::size_t>(put);
    }
    return {};
}

// Makes folder and the folders above it, private to the user as XDG asks.
SysError makeFolders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return SysError::last();
        if (slash == std::string::npos)
            return {};
    }
}

enum class Verdict { Keep, Drop };

// Removes the listed file when it is still the one that was listed and not a
// finished copy. Keeps the entry while its disk seems away.
Verdict settle(const Entry& entry)
{
    const std::size_t slash = entry.path.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : entry.path.substr(0, slash);
    const std::string name = entry.path.substr(slash + 1);
    if (name.empty())
        return Verdict::Drop;
    UniqueFd folder(retryOnEintr([&] { return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid())
        return Verdict::Keep;
    struct stat folderStatus { };
    if (::fstat(folder.get(), &folderStatus) != 0 || static_cast<std::uint64_t>(folderStatus.st_dev) != entry.device)
        return Verdict::Keep;
    struct stat now { };
    if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Verdict::Drop : Verdict::Keep;
    if (static_cast<std::uint64_t>(now.st_dev) != entry.device || static_cast<std::uint64_t>(now.st_ino) != entry.inode)
        return Verdict::Drop;
    // A copy finished just before the end came, and its entry was not yet cleared.
    if (entry.kind == RecoveryRecord::Kind::Final && now.st_size == entry.size && now.st_mtim.tv_sec == entry.seconds
        && now.st_mtim.tv_nsec == entry.nanoseconds)
        return Verdict::Drop;
    if (retryOnEintr([&] { return ::unlinkat(folder.get(), name.c_str(), 0); }) != 0 && errno != ENOENT)
        return Verdict::Keep;
    return Verdict::Drop;
}

} // namespace

RecoveryRecord::RecoveryRecord(std::string folder)
    : m_folder(std::move(folder))
{
}

RecoveryRecord::~RecoveryRecord()
{
    // A file that still lists a copy stays for the next clean-up.
    if (m_file.valid() && !m_listed)
        (void)retryOnEintr([&] { return ::unlink(m_path.c_str()); });
}

// Creates the process's file under a name no other process uses and locks it.
// A clean-up in another process may take an empty file for a dead one's and
// remove it between the two steps; a file found unlinked is made again.
SysError RecoveryRecord::open()
{
    if (m_folder.empty() || m_folder.front() != '/')
        return SysError(ENOENT);
    if (const SysError error = makeFolders(m_folder); error.failed())
        return error;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint64_t tail = 0;
        if (::getrandom(&tail, sizeof tail, GRND_NONBLOCK) != sizeof tail)
            tail = static_cast<std::uint64_t>(::time(nullptr)) * 2654435761u + static_cast<std::uint64_t>(attempt);
        char name[64];
        std::snprintf(name, sizeof name, "%.*s%ld-%016llx", static_cast<int>(filePrefix.size()), filePrefix.data(),
                      static_cast<long>(::getpid()), static_cast<unsigned long long>(tail));
        m_path = m_folder + '/' + name;
        m_file.reset(retryOnEintr(
            [&] { return ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
        if (!m_file.valid()) {
            if (errno == EEXIST)
                continue;
            return SysError::last();
        }
        if (retryOnEintr([&] { return ::flock(m_file.get(), LOCK_EX); }) != 0) {
            const SysError error = SysError::last();
            m_file.reset();
            return error;
        }
        struct stat status { };
        if (::fstat(m_file.get(), &status) != 0) {
            const SysError error = SysError::last();
            m_file.reset();
            return error;
        }
        if (status.st_nlink > 0)
            return {};
        m_file.reset();
    }
    return SysError(EEXIST);
}

SysError RecoveryRecord::begin(const std::string& path, const struct stat& created, Kind kind, long long size,
                               const struct timespec& mtime, bool durable)
{
    if (!m_file.valid()) {
        if (const SysError error = open(); error.failed())
            return error;
        // The new file's name must last as long as what it lists.
        if (durable) {
            UniqueFd folder(retryOnEintr([&] { return ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
            if (folder.valid())
                (void)retryOnEintr([&] { return ::fsync(folder.get()); });
        }
    }
    Entry entry;
    entry.kind = kind;
    entry.device = static_cast<std::uint64_t>(created.st_dev);
    entry.inode = static_cast<std::uint64_t>(created.st_ino);
    entry.size = size;
    entry.seconds = static_cast<long long>(mtime.tv_sec);
    entry.nanoseconds = static_cast<long long>(mtime.tv_nsec);
    entry.path = path;
    const std::string text = format(entry);
    m_listed = true;
    if (const SysError error = writeAll(m_file.get(), text); error.failed())
        return error;
    if (retryOnEintr([&] { return ::ftruncate(m_file.get(), static_cast<off_t>(text.size())); }) != 0)
        return SysError::last();
    if (durable && retryOnEintr([&] { return ::fdatasync(m_file.get()); }) != 0)
        return SysError::last();
    return {};
}

SysError RecoveryRecord::clear()
{
    if (!m_file.valid() || !m_listed)
        return {};
    if (retryOnEintr([&] { return ::ftruncate(m_file.get(), 0); }) != 0)
        return SysError::last();
    m_listed = false;
    return {};
}

std::string RecoveryRecord::defaultFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/tarvek";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/tarvek";
    return {};
}

SysError RecoveryRecord::removeUnfinished(const std::string& folder)
{
    if (folder.empty())
        return {};
    std::vector<std::string> names;
    {
        FolderReader reader(folder);
        while (const dirent* entry = reader.next()) {
            if (std::string_view(entry->d_name).substr(0, filePrefix.size()) == filePrefix)
                names.emplace_back(entry->d_name);
        }
        if (reader.error().failed())
            return reader.error().code() == ENOENT ? SysError() : reader.error();
    }
    for (const std::string& name : names) {
        const std::string path = folder + '/' + name;
        UniqueFd file(retryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); }));
        if (!file.valid())
            continue;
        // Held: its process is alive and may be writing the copy it lists.
        if (retryOnEintr([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) != 0)
            continue;
        std::string text;
        if (readAll(file.get(), text).failed())
            continue;
        Entry entry;
        if (!text.empty() && parse(text, entry) && settle(entry) == Verdict::Keep)
            continue;
        (void)retryOnEintr([&] { return ::unlink(path.c_str()); });
    }
    return {};
}

} // namespace platform
