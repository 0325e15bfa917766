#include "platform/SourceFolder.h"

#include "platform/SysError.h"

#include <fcntl.h>

namespace platform {

SourceFolder::SourceFolder(const FolderPath& folder)
    : m_path(folder)
    , m_fd(retryOnEintr([&] { return ::open(folder.native().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }))
{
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
