#include "platform/CurrentFolder.h"

#include <cstring>

#include <unistd.h>

namespace platform {

// Stores the process current folder in folder, however long its path is. When
// the system cannot name it (removed meanwhile, or outside this process's root)
// the error is returned and folder keeps what it held.
SysError CurrentFolder::read(FolderPath& folder)
{
    std::string buffer(256, '\0');
    for (;;) {
        const int result = retryOnEintr([&] { return ::getcwd(buffer.data(), buffer.size()) != nullptr ? 0 : -1; });
        if (result == 0)
            break;
        if (errno != ERANGE)
            return SysError::last();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    // Old kernels report an unreachable folder as "(unreachable)/..." instead of failing.
    if (buffer.empty() || buffer.front() != '/')
        return SysError(ENOENT);
    folder = FolderPath(std::move(buffer));
    return SysError();
}

} // namespace platform
