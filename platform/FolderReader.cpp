/*
 * Opens the folder by descriptor, hands it to a DIR stream, and filters readdir's entries on their
 * leading dot.
 */
#include "platform/FolderReader.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>

namespace platform {

void FolderReader::Closer::operator()(DIR* dir) const
{
    ::closedir(dir);
}

FolderReader::FolderReader(const std::string& folder, Hidden hidden)
    : m_hidden(hidden)
{
    UniqueFd fd(retryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid()) {
        m_error = SysError::last();
        return;
    }
    m_dir.reset(::fdopendir(fd.get()));
    if (!m_dir) {
        m_error = SysError::last();
        return;
    }
    // From here closedir closes the descriptor, so fd must not close it too.
    fd.release();
}

const dirent* FolderReader::next()
{
    if (!m_dir)
        return nullptr;
    for (;;) {
        // readdir returns nullptr both at the end and on failure, so errno is cleared first to
        // tell them apart.
        errno = 0;
        const dirent* entry = ::readdir(m_dir.get());
        if (entry == nullptr) {
            if (errno == EINTR)
                continue;
            if (errno != 0)
                m_error = SysError::last();
            return nullptr;
        }
        const char* name = entry->d_name;
        if (name[0] != '.')
            return entry;
        // "." and ".." fall through to the next entry even when hidden names are listed.
        const bool dots = name[1] == '\0' || (name[1] == '.' && name[2] == '\0');
        if (m_hidden == Hidden::Listed && !dots)
            return entry;
    }
}

int FolderReader::fd() const
{
    return m_dir ? ::dirfd(m_dir.get()) : -1;
}

} // namespace platform
