#pragma once

#include "platform/FolderPath.h"
#include "platform/UniqueFd.h"

#include <string>
#include <string_view>

namespace platform {

// The folder a run's sources are read from, held open for the run, so that
// each source is opened by its own name there rather than by a walk of its
// whole path.
class SourceFolder {
public:
    // Opens folder with O_PATH. Where that fails, sources are opened by their
    // whole paths, and each tells its own failure. A folder that carries an
    // identity (the folder its list of names was read from) must still be
    // that folder: where the path now leads elsewhere or nowhere (another
    // card at the same mount point, its disk gone), changed() tells so and
    // nothing is to be read from it.
    explicit SourceFolder(const FolderPath& folder);

    const FolderPath& path() const { return m_path; }
    // The folder held open, or AT_FDCWD where it could not be opened.
    int fd() const;
    // What to open a source called name by, relative to fd(); into keeps
    // its storage from one source to the next.
    const char* nameFor(std::string_view name, std::string& into) const;
    // The path no longer leads to the folder its identity names.
    bool changed() const { return m_changed; }

private:
    FolderPath m_path;
    UniqueFd m_fd;
    bool m_changed = false;
};

} // namespace platform
