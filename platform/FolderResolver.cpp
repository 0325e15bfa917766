#include "platform/FolderResolver.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The path the kernel gives the open folder fd, however long. Only a path
// that leads back to that very folder counts: a removed folder's name (which
// ends in " (deleted)") and one outside this process's root do not.
SysError nameOf(int fd, std::string& name)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = retryOnEintr([&] { return ::readlink(link.c_str(), buffer.data(), buffer.size()); });
        if (length < 0)
            return SysError::last();
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (buffer.empty() || buffer.front() != '/')
        return SysError(ENOENT);
    struct stat opened { };
    struct stat named { };
    if (retryOnEintr([&] { return ::fstat(fd, &opened); }) != 0)
        return SysError::last();
    if (retryOnEintr([&] { return ::stat(buffer.c_str(), &named); }) != 0)
        return SysError(ENOENT);
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return SysError(ENOENT);
    name = std::move(buffer);
    return SysError();
}

} // namespace

// An O_PATH descriptor reads nothing of the folder, so a folder that may be
// searched but not read resolves, as chdir allows; the search permission is
// then asked for the process's effective ids, as chdir asks.
SysError FolderResolver::resolve(const std::string& nativePath, FolderPath& folder)
{
    const UniqueFd fd(retryOnEintr([&] { return ::open(nativePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid())
        return SysError::last();
    if (retryOnEintr([&] { return ::faccessat(fd.get(), "", X_OK, AT_EMPTY_PATH | AT_EACCESS); }) != 0)
        return SysError::last();
    std::string name;
    if (nameOf(fd.get(), name).failed()) {
        folder = FolderPath(nativePath);
        return SysError();
    }
    FolderIdentity identity;
    if (FolderIdentity::read(fd.get(), identity).failed()) {
        folder = FolderPath(std::move(name));
        return SysError();
    }
    folder = FolderPath(std::move(name)).withIdentity(identity);
    return SysError();
}

} // namespace platform
