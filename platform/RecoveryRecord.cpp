#include "platform/RecoveryRecord.h"

#include "platform/FolderReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view filePrefix = "copying-";
constexpr std::string_view header = "tarvek-recovery 3\n";
// Every hidden name the program makes starts so; a record naming anything
// else is not the program's and nothing is removed for it.
constexpr std::string_view hiddenPrefix = ".tarvek-";
constexpr std::size_t maxHidden = 8;

using Entry = RecoveryRecord::Entry;
using Verdict = RecoveryRecord::Verdict;

long long nowSeconds()
{
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec);
}

bool isOneNameComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

void appendCounted(std::string& text, char mark, std::string_view bytes)
{
    text += mark;
    text += std::to_string(bytes.size());
    text += '\n';
    text += bytes;
}

bool takeNumber(std::string_view& text, long long& value)
{
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0 || end > 20)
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

bool takeCounted(std::string_view& text, char mark, std::string& bytes)
{
    if (text.empty() || text.front() != mark)
        return false;
    text.remove_prefix(1);
    long long length = 0;
    if (!takeNumber(text, length) || length < 0 || static_cast<unsigned long long>(length) > text.size())
        return false;
    bytes.assign(text.substr(0, static_cast<std::size_t>(length)));
    text.remove_prefix(static_cast<std::size_t>(length));
    return true;
}

SysError writeAllAt(int fd, std::string_view text)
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

// Reads at most limit bytes from the start of fd; more than that is an error.
SysError readCapped(int fd, std::size_t limit, std::string& text)
{
    text.assign(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t part
            = retryOnEintr([&] { return ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got)); });
        if (part < 0)
            return SysError::last();
        if (part == 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    if (got > limit)
        return SysError(EFBIG);
    text.resize(got);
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

// Whether the volume's id is its own on every mount: ext4 and btrfs derive
// statfs's f_fsid from the file system's UUID. Others derive it from the
// device number, which another card in the same reader shares, or give none.
bool identifiesVolume(const RecoveryRecord::Volume& volume)
{
    return volume.id != 0 && (volume.type == EXT4_SUPER_MAGIC || volume.type == BTRFS_SUPER_MAGIC);
}

std::optional<RecoveryRecord::Volume> volumeAt(int folder)
{
    struct statfs status { };
    if (retryOnEintr([&] { return ::fstatfs(folder, &status); }) != 0)
        return std::nullopt;
    return RecoveryRecord::volumeOf(status);
}

// What one listed name came to.
enum class Found {
    // Nothing under the name.
    Nothing,
    // The program's file, now removed.
    Removed,
    // Something that is not the program's: it stays.
    Foreign,
    // The disk did not say; look again later.
    Unknown,
};

// A listed hidden name holds the run's token, so a regular file under it is
// the program's, whatever its size or times; anything else under it stays.
Found settleHidden(int folder, const std::string& name)
{
    struct stat now { };
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Unknown;
    if (!S_ISREG(now.st_mode))
        return Found::Foreign;
    if (retryOnEintr([&] { return ::unlinkat(folder, name.c_str(), 0); }) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Unknown;
    return Found::Removed;
}

// A copy name is the program's to remove only while it holds the placeholder
// text of the hidden name beside it: a finished copy, a file of the person's
// or an empty file stay.
Found settlePlaceholder(int folder, const std::string& name, const std::string& text)
{
    struct stat named { };
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Unknown;
    if (!S_ISREG(named.st_mode) || named.st_size != static_cast<off_t>(text.size()))
        return Found::Foreign;
    const UniqueFd file(retryOnEintr(
        [&] { return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!file.valid())
        return errno == ENOENT ? Found::Nothing : Found::Unknown;
    struct stat opened { };
    if (::fstat(file.get(), &opened) != 0)
        return Found::Unknown;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return Found::Foreign;
    std::string held;
    if (readCapped(file.get(), text.size(), held).failed())
        return held.empty() ? Found::Unknown : Found::Foreign;
    if (held != text)
        return Found::Foreign;
    if (retryOnEintr([&] { return ::unlinkat(folder, name.c_str(), 0); }) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Unknown;
    return Found::Removed;
}

// The record files the clean-ups of this process are working on. A lock on
// the file keeps other processes out; this keeps out the other clean-ups of
// the process, and lets a run wait for one that works on a record it needs.
// Never destroyed, since a clean-up's thread may outlive main.
struct HeldRecords {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> paths;
};

HeldRecords& heldRecords()
{
    static auto* const held = new HeldRecords;
    return *held;
}

// Holds a record's path for this clean-up until it goes out of scope.
class Hold {
public:
    Hold() = default;
    Hold(Hold&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    Hold& operator=(Hold&&) = delete;
    ~Hold()
    {
        if (m_path.empty())
            return;
        HeldRecords& held = heldRecords();
        {
            const std::lock_guard lock(held.mutex);
            held.paths.erase(m_path);
        }
        held.released.notify_all();
    }

    // Holds path unless another clean-up of the process does.
    bool take(const std::string& path)
    {
        HeldRecords& held = heldRecords();
        const std::lock_guard lock(held.mutex);
        if (!held.paths.insert(path).second)
            return false;
        m_path = path;
        return true;
    }

private:
    std::string m_path;
};

// Waits until no clean-up of the process holds path, or until deadline.
void waitForRelease(const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    HeldRecords& held = heldRecords();
    std::unique_lock lock(held.mutex);
    held.released.wait_until(lock, deadline, [&] { return !held.paths.contains(path); });
}

// A record file taken by this clean-up: held, locked, still under its name, read.
struct Claim {
    Hold hold;
    std::string path;
    UniqueFd file;
    std::optional<Entry> entry;
};

// Reads what the record at path lists without taking it, or nothing for a
// file that is no record.
std::optional<Entry> peek(const std::string& path)
{
    const UniqueFd file(
        retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat status { };
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size > RecoveryRecord::MaxSize)
        return std::nullopt;
    std::string text;
    if (readCapped(file.get(), static_cast<std::size_t>(RecoveryRecord::MaxSize), text).failed())
        return std::nullopt;
    return RecoveryRecord::parse(text);
}

// Takes the record at path, unless a living process or another clean-up holds
// it, or it is no record: not a regular file, or too large. A clean-up that
// removed it after this one opened it leaves it unlinked, and it is passed
// over then, so no entry is ever settled twice.
std::optional<Claim> claim(std::string path)
{
    Claim taken;
    if (!taken.hold.take(path))
        return std::nullopt;
    taken.file.reset(
        retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!taken.file.valid())
        return std::nullopt;
    struct stat status { };
    if (::fstat(taken.file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > RecoveryRecord::MaxSize)
        return std::nullopt;
    if (retryOnEintr([&] { return ::flock(taken.file.get(), LOCK_EX | LOCK_NB); }) != 0)
        return std::nullopt;
    struct stat named { };
    if (::fstat(taken.file.get(), &status) != 0 || status.st_nlink == 0 || ::lstat(path.c_str(), &named) != 0
        || named.st_ino != status.st_ino || named.st_dev != status.st_dev)
        return std::nullopt;
    std::string text;
    if (readCapped(taken.file.get(), static_cast<std::size_t>(RecoveryRecord::MaxSize), text).failed())
        return std::nullopt;
    if (!text.empty())
        taken.entry = RecoveryRecord::parse(text);
    taken.path = std::move(path);
    return taken;
}

// The records one clean-up works on; shared with their threads, which may
// outlive it when a disk does not answer.
struct Pass {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
};

// Settles one record and removes it once it is settled; the lock goes with
// the descriptor when the claim ends. A torn or foreign record is removed
// without anything else being touched.
void settleClaim(Claim& taken)
{
    const Verdict verdict = taken.entry ? RecoveryRecord::settle(*taken.entry, nowSeconds()) : Verdict::Drop;
    if (verdict == Verdict::Drop)
        (void)retryOnEintr([&] { return ::unlink(taken.path.c_str()); });
}

// The background clean-ups of the process: one at a time, the folders asked
// for meanwhile queued. Never destroyed, since its thread may outlive main.
struct Background {
    std::mutex mutex;
    bool running = false;
    std::vector<std::string> pending;
};

Background& background()
{
    static auto* const state = new Background;
    return *state;
}

void runBackground()
{
    Background& state = background();
    for (;;) {
        std::string folder;
        {
            const std::lock_guard lock(state.mutex);
            if (state.pending.empty()) {
                state.running = false;
                return;
            }
            folder = std::move(state.pending.front());
            state.pending.erase(state.pending.begin());
        }
        (void)RecoveryRecord::removeUnfinished(folder);
    }
}

} // namespace

std::string RecoveryRecord::format(const Entry& entry)
{
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%lld\n%lld\n%llu\n%zu\n", entry.created,
                  static_cast<long long>(entry.volume.type), static_cast<unsigned long long>(entry.volume.id),
                  entry.hidden.size());
    std::string text(header);
    text += numbers;
    appendCounted(text, 'F', entry.folder);
    for (const std::string& name : entry.hidden)
        appendCounted(text, 'H', name);
    appendCounted(text, 'P', entry.placeholder);
    return text;
}

// A torn or foreign text parses as nothing, and then nothing is removed for
// it. Every name must be one component, and every hidden name one that the
// program makes, so that no record can lead the clean-up anywhere else.
std::optional<Entry> RecoveryRecord::parse(std::string_view text)
{
    if (text.substr(0, header.size()) != header)
        return std::nullopt;
    text.remove_prefix(header.size());
    Entry entry;
    long long type = 0;
    long long count = 0;
    if (!takeNumber(text, entry.created) || !takeNumber(text, type))
        return std::nullopt;
    // The id is unsigned and may use all 64 bits.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end == 0 || end > 20)
        return std::nullopt;
    const std::string digits(text.substr(0, end));
    char* stop = nullptr;
    errno = 0;
    const unsigned long long volumeId = std::strtoull(digits.c_str(), &stop, 10);
    if (errno != 0 || stop != digits.c_str() + digits.size() || digits.front() == '-')
        return std::nullopt;
    text.remove_prefix(end + 1);
    if (!takeNumber(text, count) || count < 0 || count > static_cast<long long>(maxHidden))
        return std::nullopt;
    entry.volume = Volume{static_cast<std::int64_t>(type), static_cast<std::uint64_t>(volumeId)};
    if (!takeCounted(text, 'F', entry.folder) || entry.folder.empty() || entry.folder.front() != '/'
        || entry.folder.find('\0') != std::string::npos)
        return std::nullopt;
    for (long long i = 0; i < count; ++i) {
        std::string name;
        if (!takeCounted(text, 'H', name) || !isOneNameComponent(name) || !name.starts_with(hiddenPrefix))
            return std::nullopt;
        entry.hidden.push_back(std::move(name));
    }
    if (!takeCounted(text, 'P', entry.placeholder)
        || (!entry.placeholder.empty() && !isOneNameComponent(entry.placeholder))
        || (!entry.placeholder.empty() && entry.hidden.empty()))
        return std::nullopt;
    if (!text.empty())
        return std::nullopt;
    return entry;
}

RecoveryRecord::Volume RecoveryRecord::volumeOf(const struct statfs& status)
{
    std::uint32_t halves[2];
    static_assert(sizeof status.f_fsid == sizeof halves);
    std::memcpy(halves, &status.f_fsid, sizeof halves);
    return Volume{static_cast<std::int64_t>(status.f_type),
                  std::uint64_t(halves[0]) | (std::uint64_t(halves[1]) << 32)};
}

std::string RecoveryRecord::placeholderText(std::string_view hidden)
{
    std::string text("tarvek placeholder ");
    text += hidden;
    text += '\n';
    return text;
}

// An entry is settled once everything it lists has been looked at on the
// volume it was written to: proven there by the volume's own id, or by a
// file of the entry found and removed. Where neither can be told (the folder
// missing, a FUSE card that states no id, another disk at the same place),
// it is looked at again by the next clean-up, until it is MaxAge old.
RecoveryRecord::Verdict RecoveryRecord::settle(const Entry& entry, long long now)
{
    const Verdict undecided = now - entry.created > MaxAge ? Verdict::Drop : Verdict::Keep;
    const UniqueFd folder(retryOnEintr([&] { return ::open(entry.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid())
        return undecided;
    bool removed = false;
    bool unknown = false;
    const auto tally = [&](Found found) {
        removed = removed || found == Found::Removed;
        unknown = unknown || found == Found::Unknown;
    };
    // The placeholder first: once the hidden file has gone, its text is the
    // one thing left that tells the placeholder is the program's.
    if (!entry.placeholder.empty())
        tally(settlePlaceholder(folder.get(), entry.placeholder, placeholderText(entry.hidden.front())));
    for (const std::string& name : entry.hidden)
        tally(settleHidden(folder.get(), name));
    if (unknown)
        return undecided;
    if (removed)
        return Verdict::Drop;
    const std::optional<Volume> volume = volumeAt(folder.get());
    if (volume && identifiesVolume(entry.volume) && volume->type == entry.volume.type && volume->id == entry.volume.id)
        return Verdict::Drop;
    return undecided;
}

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
            const UniqueFd folder(
                retryOnEintr([&] { return ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
            if (!folder.valid())
                return SysError::last();
            if (retryOnEintr([&] { return ::fsync(folder.get()); }) != 0)
                return SysError::last();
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
    m_entry.created = nowSeconds();
    const std::string text = format(m_entry);
    m_listed = true;
    if (const SysError error = writeAllAt(m_file.get(), text); error.failed())
        return error;
    if (retryOnEintr([&] { return ::ftruncate(m_file.get(), static_cast<off_t>(text.size())); }) != 0)
        return SysError::last();
    if (durable && retryOnEintr([&] { return ::fdatasync(m_file.get()); }) != 0)
        return SysError::last();
    return {};
}

SysError RecoveryRecord::begin(const std::string& folder, const Volume& volume, std::vector<std::string> hidden,
                               std::string placeholder, bool durable)
{
    m_entry.volume = volume;
    m_entry.folder = folder;
    m_entry.hidden = std::move(hidden);
    m_entry.placeholder = std::move(placeholder);
    return write(durable);
}

SysError RecoveryRecord::add(const std::string& hidden)
{
    if (!m_listed || m_entry.hidden.size() >= maxHidden)
        return SysError(EINVAL);
    m_entry.hidden.push_back(hidden);
    return write(false);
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

SysError RecoveryRecord::removeUnfinished(const std::string& folder, const std::string& onlyFolder)
{
    if (folder.empty())
        return {};
    std::vector<std::string> names;
    {
        FolderReader reader(folder);
        while (const dirent* entry = reader.next()) {
            if (std::string_view(entry->d_name).starts_with(filePrefix))
                names.emplace_back(entry->d_name);
        }
        if (reader.error().failed())
            return reader.error().code() == ENOENT ? SysError() : reader.error();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Deadline);
    const auto pass = std::make_shared<Pass>();
    for (const std::string& name : names) {
        std::string path = folder;
        path += '/';
        path += name;
        if (!onlyFolder.empty()) {
            // Only the records of the run's own folder; one that another
            // clean-up of the process works on is waited for, not passed over.
            const std::optional<Entry> listed = peek(path);
            if (!listed || listed->folder != onlyFolder)
                continue;
            waitForRelease(path, deadline);
        }
        std::optional<Claim> taken = claim(path);
        if (!taken || (!onlyFolder.empty() && (!taken->entry || taken->entry->folder != onlyFolder)))
            continue;
        auto job = std::make_shared<Claim>(std::move(*taken));
        {
            const std::lock_guard lock(pass->mutex);
            ++pass->running;
        }
        try {
            std::thread([pass, job]() mutable {
                settleClaim(*job);
                // Let go of the record before telling the pass it is done.
                job.reset();
                const std::lock_guard lock(pass->mutex);
                if (--pass->running == 0)
                    pass->finished.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            const std::lock_guard lock(pass->mutex);
            --pass->running;
        }
    }
    std::unique_lock lock(pass->mutex);
    pass->finished.wait_until(lock, deadline, [&] { return pass->running == 0; });
    return {};
}

void RecoveryRecord::startRemovingUnfinished(const std::string& folder)
{
    if (folder.empty())
        return;
    Background& state = background();
    const std::lock_guard lock(state.mutex);
    if (std::find(state.pending.begin(), state.pending.end(), folder) == state.pending.end())
        state.pending.push_back(folder);
    if (state.running)
        return;
    try {
        std::thread(runBackground).detach();
        state.running = true;
    } catch (const std::system_error&) {
        state.pending.clear();
    }
}

} // namespace platform
