#pragma once

#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct statfs;

namespace platform {

// A small file of the process's own, outside every destination, naming what
// the copy in progress is about to create in its destination folder, so that
// what a killed run leaves can be found and removed later, and nothing else.
// Each process writes its own file and holds a lock on it while it lives; a
// file nobody holds belongs to a process that has ended.
//
// What proves that a file is the program's own is its name or its content,
// never its device and inode numbers, its size or its times, which other files
// share and a remount changes: a hidden name holding a random token of the run
// (FileCopier makes such names), listed here before it is created, or a
// placeholder under a copy name that holds exactly the text placeholderText()
// makes of such a name. No other file carries either, on any mount. An
// unnamed file is never listed: it vanishes by itself.
class RecoveryRecord {
public:
    // Nothing is created until the first begin().
    explicit RecoveryRecord(std::string folder);
    // Removes the process's file when no copy is listed in it any more.
    ~RecoveryRecord();

    RecoveryRecord(const RecoveryRecord&) = delete;
    RecoveryRecord& operator=(const RecoveryRecord&) = delete;

    // What the file system under a destination folder is, as statfs tells it,
    // so that a later clean-up can tell the same volume from another one
    // mounted at the same place.
    struct Volume {
        std::int64_t type = 0;
        std::uint64_t id = 0;

        bool operator==(const Volume&) const = default;
    };
    static Volume volumeOf(const struct statfs& status);

    // Lists, before they are created, the hidden names that the copy in
    // progress is about to write in folder (an absolute native path) and the
    // copy name it claims with a placeholder, or an empty one; replaces what
    // was listed. With durable set the entry reaches the medium before this
    // returns (fdatasync), so that it outlives a power cut, not only the
    // process. Returns the errno of the first call that failed.
    SysError begin(const std::string& folder, const Volume& volume, std::vector<std::string> hidden,
                   std::string placeholder, bool durable);
    // Lists one more hidden name of the same copy, before it is created.
    SysError add(const std::string& hidden);
    // The listed copy is complete, or gone: the entry is emptied.
    SysError clear();

    // The text a placeholder claiming a copy name holds while its data is
    // written under the hidden name: small, no picture, and the hidden
    // name's token in it.
    static std::string placeholderText(std::string_view hidden);

    // $XDG_STATE_HOME/tarvek, or ~/.local/state/tarvek; empty when neither
    // variable names an absolute folder.
    static std::string defaultFolder();

    // Goes through the files in folder that no living process holds and no
    // other clean-up is working on, and removes what each lists that is
    // provably the program's: a file under a listed hidden name, and a
    // placeholder under a listed copy name that holds its placeholder text.
    // Anything else under those names stays. A record whose disk may be away
    // (its folder missing, nothing of it found on a volume that cannot be
    // told to be the same one) is kept for the next clean-up, at most MaxAge.
    // With onlyFolder given, only the records for that destination folder are
    // looked at. Each record is settled on a thread of its own; the call
    // returns once all are done or Deadline has passed, and a record whose
    // disk does not answer stays held by its thread until the disk answers.
    // Returns the errno that kept the folder from being read; a missing folder
    // is no failure.
    static SysError removeUnfinished(const std::string& folder, const std::string& onlyFolder = {});
    // The same on a thread of its own, returning at once; a clean-up asked
    // for while one runs follows it.
    static void startRemovingUnfinished(const std::string& folder);

    static constexpr int Deadline = 2000;
    static constexpr long long MaxAge = 30LL * 24 * 60 * 60;
    // A record file larger than this is nobody's record and is not read.
    static constexpr long long MaxSize = 64LL * 1024;

    // One entry as the file keeps it.
    struct Entry {
        // Seconds since the epoch when the entry was written.
        long long created = 0;
        Volume volume;
        std::string folder;
        std::vector<std::string> hidden;
        std::string placeholder;

        bool operator==(const Entry&) const = default;
    };
    static std::string format(const Entry& entry);
    static std::optional<Entry> parse(std::string_view text);

    // What a clean-up does with one entry, at the time now (seconds since the
    // epoch): Drop when it is settled, with what was provably the program's
    // removed, Keep when it must be looked at again.
    enum class Verdict { Keep, Drop };
    static Verdict settle(const Entry& entry, long long now);

private:
    SysError open(bool durable);
    SysError write(bool durable);

    std::string m_folder;
    std::string m_path;
    UniqueFd m_file;
    bool m_listed = false;
    Entry m_entry;
};

} // namespace platform
