#include "platform/RecoveryRecord.h"

#include "platform/FolderReader.h"

#include <cerrno>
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
constexpr std::string_view header = "tarvek-recovery 2\n";
// A file system may keep times coarser than the clock (FAT: two seconds); a
// file made by a creation listed at a time can look this much older.
constexpr long long timeSlack = 2;

using Entry = RecoveryRecord::Entry;
using Stage = RecoveryRecord::Stage;

// One entry as written: the header, then stage, device, inode, size, seconds
// and nanoseconds (of the copy's modification time, or of the listing for a
// creation) and the number of paths a line each, then each path as its length
// on a line and its bytes, so that a path may hold any byte.
std::string format(const Entry& entry)
{
    char numbers[200];
    const char stage = entry.stage == Stage::Final ? 'F' : entry.stage == Stage::Creating ? 'C' : 'T';
    std::snprintf(numbers, sizeof numbers, "%c\n%llu\n%llu\n%lld\n%lld\n%lld\n%zu\n", stage, entry.device, entry.inode,
                  entry.size, entry.seconds, entry.nanoseconds, entry.paths.size());
    std::string text(header);
    text += numbers;
    for (const std::string& path : entry.paths) {
        text += std::to_string(path.size());
        text += '\n';
        text += path;
    }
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
    if (text.size() < 2 || text[1] != '\n')
        return false;
    switch (text[0]) {
    case 'F':
        entry.stage = Stage::Final;
        break;
    case 'C':
        entry.stage = Stage::Creating;
        break;
    case 'T':
        entry.stage = Stage::Temporary;
        break;
    default:
        return false;
    }
    text.remove_prefix(2);
    long long device = 0;
    long long inode = 0;
    long long count = 0;
    if (!takeNumber(text, device) || !takeNumber(text, inode) || !takeNumber(text, entry.size)
        || !takeNumber(text, entry.seconds) || !takeNumber(text, entry.nanoseconds) || !takeNumber(text, count)
        || count < 1 || count > 8)
        return false;
    entry.device = static_cast<unsigned long long>(device);
    entry.inode = static_cast<unsigned long long>(inode);
    entry.paths.clear();
    for (long long i = 0; i < count; ++i) {
        long long length = 0;
        if (!takeNumber(text, length) || length < 2 || static_cast<std::size_t>(length) > text.size())
            return false;
        entry.paths.emplace_back(text.substr(0, static_cast<std::size_t>(length)));
        text.remove_prefix(static_cast<std::size_t>(length));
        if (entry.paths.back().front() != '/')
            return false;
    }
    return text.empty();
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

// Removes the file listed under path when it is still the one that was listed
// and not a finished copy. Keeps the entry while its disk seems away.
Verdict settle(const Entry& entry, const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (name.empty())
        return Verdict::Drop;
    UniqueFd folder(retryOnEintr([&] { return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid())
        return Verdict::Keep;
    struct stat folderStatus { };
    if (::fstat(folder.get(), &folderStatus) != 0
        || static_cast<unsigned long long>(folderStatus.st_dev) != entry.device)
        return Verdict::Keep;
    struct stat now { };
    if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Verdict::Drop : Verdict::Keep;
    if (static_cast<unsigned long long>(now.st_dev) != entry.device)
        return Verdict::Drop;
    switch (entry.stage) {
    case Stage::Creating:
        // Made by the creation that was listed: empty, regular, and changed
        // no earlier than the listing. Anything else was there before it.
        if (!S_ISREG(now.st_mode) || now.st_size != 0 || now.st_ctim.tv_sec < entry.seconds - timeSlack)
            return Verdict::Drop;
        break;
    case Stage::Final:
        if (static_cast<unsigned long long>(now.st_ino) != entry.inode)
            return Verdict::Drop;
        // A copy finished just before the end came, and its entry was not yet cleared.
        if (now.st_size == entry.size && now.st_mtim.tv_sec == entry.seconds
            && now.st_mtim.tv_nsec == entry.nanoseconds)
            return Verdict::Drop;
        break;
    case Stage::Temporary:
        if (static_cast<unsigned long long>(now.st_ino) != entry.inode)
            return Verdict::Drop;
        break;
    }
    if (retryOnEintr([&] { return ::unlinkat(folder.get(), name.c_str(), 0); }) != 0 && errno != ENOENT)
        return Verdict::Keep;
    return Verdict::Drop;
}

// An entry goes once every name it lists is settled.
Verdict settle(const Entry& entry)
{
    Verdict verdict = Verdict::Drop;
    for (const std::string& path : entry.paths) {
        if (settle(entry, path) == Verdict::Keep)
            verdict = Verdict::Keep;
    }
    return verdict;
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
// remove it between the two steps; a file found unlinked is made again. A
// durable entry needs the file's own name to last as well.
SysError RecoveryRecord::open(bool durable)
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
        if (status.st_nlink == 0) {
            m_file.reset();
            continue;
        }
        if (durable) {
            UniqueFd folder(retryOnEintr([&] { return ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
            if (folder.valid())
                (void)retryOnEintr([&] { return ::fsync(folder.get()); });
        }
        return {};
    }
    return SysError(EEXIST);
}

// Writes the entry over the empty or shorter one before it.
SysError RecoveryRecord::write(bool durable)
{
    if (!m_file.valid()) {
        if (const SysError error = open(durable); error.failed())
            return error;
    }
    const std::string text = format(m_entry);
    m_listed = true;
    if (const SysError error = writeAll(m_file.get(), text); error.failed())
        return error;
    if (retryOnEintr([&] { return ::ftruncate(m_file.get(), static_cast<off_t>(text.size())); }) != 0)
        return SysError::last();
    if (durable && retryOnEintr([&] { return ::fdatasync(m_file.get()); }) != 0)
        return SysError::last();
    return {};
}

SysError RecoveryRecord::begin(const std::string& path, const struct stat& created, Kind kind, long long size,
                               const struct timespec& mtime, bool durable)
{
    m_entry.stage = kind == Kind::Final ? Stage::Final : Stage::Temporary;
    m_entry.device = static_cast<unsigned long long>(created.st_dev);
    m_entry.inode = static_cast<unsigned long long>(created.st_ino);
    m_entry.size = size;
    m_entry.seconds = static_cast<long long>(mtime.tv_sec);
    m_entry.nanoseconds = static_cast<long long>(mtime.tv_nsec);
    m_entry.paths.assign(1, path);
    return write(durable);
}

SysError RecoveryRecord::add(const std::string& path)
{
    if (!m_listed)
        return SysError(EINVAL);
    m_entry.paths.push_back(path);
    return write(false);
}

SysError RecoveryRecord::beginCreating(const std::string& path, dev_t device, bool durable)
{
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    m_entry.stage = Stage::Creating;
    m_entry.device = static_cast<unsigned long long>(device);
    m_entry.inode = 0;
    m_entry.size = 0;
    m_entry.seconds = static_cast<long long>(now.tv_sec);
    m_entry.nanoseconds = static_cast<long long>(now.tv_nsec);
    m_entry.paths.assign(1, path);
    return write(durable);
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
        std::string path = folder;
        path += '/';
        path += name;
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
