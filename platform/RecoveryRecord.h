#pragma once

#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

struct stat;

namespace platform {

// A small file of the process's own, outside every destination, naming the
// copy it is writing under a visible or hidden name, so that what a killed
// run leaves half-made can be found and removed later. Each process writes
// its own file and holds a lock on it while it lives; a file nobody holds
// belongs to a process that has ended. It never names an unnamed file, which
// vanishes by itself.
class RecoveryRecord {
public:
    // How the copy in progress is named.
    enum class Kind { Temporary, Final };

    // Nothing is created until the first begin().
    explicit RecoveryRecord(std::string folder);
    // Removes the process's file when no copy is listed in it any more.
    ~RecoveryRecord();

    RecoveryRecord(const RecoveryRecord&) = delete;
    RecoveryRecord& operator=(const RecoveryRecord&) = delete;

    // Lists the file at path, identified by created, as unfinished. A copy
    // under its final name is complete once it has size bytes and the
    // modification time mtime. With durable set the entry reaches the medium
    // before this returns (fdatasync), so that it outlives a power cut, not
    // only the process. Returns the errno of the first call that failed.
    SysError begin(const std::string& path, const struct stat& created, Kind kind, long long size,
                   const struct timespec& mtime, bool durable);
    // Lists one more name of the same file, before the file takes it: a hidden
    // name it is moved to while it is still unfinished.
    SysError add(const std::string& path);
    // Lists path, on the file system device, as about to be created, before
    // the creation (durably where asked): a file there that is empty and no
    // older than the entry was made by this creation. begin() then lists it by
    // its identity; a creation that fails clears it.
    SysError beginCreating(const std::string& path, dev_t device, bool durable);
    // The listed copy is complete, or gone: the entry is emptied.
    SysError clear();

    // $XDG_STATE_HOME/tarvek, or ~/.local/state/tarvek; empty when neither
    // variable names an absolute folder.
    static std::string defaultFolder();

    // Goes through the files in folder that no living process holds and
    // removes each copy they list as unfinished, provided the path still names
    // the very file that was listed (its device and inode) and, for a copy
    // under its final name, the file is not complete. An entry whose disk is
    // not there (its folder missing or on another device) is kept for later;
    // the others are dropped with their files. Returns the errno that kept
    // the folder from being read; a missing folder is no failure.
    static SysError removeUnfinished(const std::string& folder);

    // The entry's kinds as the file keeps them; Creating only before begin().
    enum class Stage { Temporary, Final, Creating };
    struct Entry {
        Stage stage = Stage::Temporary;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        long long seconds = 0;
        long long nanoseconds = 0;
        std::vector<std::string> paths;
    };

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
