#include "platform/SourceFolder.h"

#include "platform/FolderIdentity.h"
#include "platform/SysError.h"

#include <fcntl.h>

namespace platform {

SourceFolder::SourceFolder(const FolderPath& folder)
    : m_path(folder)
{
    m_fd.reset(retryOnEintr([&] { return ::open(folder.native().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.identity())
        return;
    if (!m_fd.valid()) {
        // A path that leads to no folder at all any more is not the one the
        // names were read from either; other failures are each source's to tell.
        const int code = errno;
        m_changed = code == ENOENT || code == ENOTDIR;
        return;
    }
    // An identity that cannot be read cannot be shown to be the same.
    FolderIdentity now;
    if (FolderIdentity::read(m_fd.get(), now).failed() || now != *folder.identity()) {
        m_changed = true;
        m_fd.reset();
    }
}

int SourceFolder::fd() const
{
    return m_fd.valid() ? m_fd.get() : AT_FDCWD;
}

const char* SourceFolder::nameFor(std::string_view name, std::string& into) const
{
    if (m_fd.valid())
        into.assign(name);
    else
        into = m_path.join(name);
    return into.c_str();
}

} // namespace platform
