#include "platform/FileSystemSync.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

// The folder is opened for reading: syncfs refuses an O_PATH descriptor.
SysError FileSystemSync::flush(const FolderPath& folder)
{
    const UniqueFd fd(
        retryOnEintr([&] { return ::open(folder.native().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid())
        return SysError::last();
    if (retryOnEintr([&] { return ::syncfs(fd.get()); }) != 0)
        return SysError::last();
    return {};
}

} // namespace platform
