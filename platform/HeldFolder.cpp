/*
 * Pins a folder by descriptor, but only after checking that it matches the identity given. Every
 * later call then works by name relative to that descriptor, so links or renames placed on the
 * path afterwards change nothing. open must succeed before stamp, openFile, remove or flush are
 * used.
 */
#include "platform/HeldFolder.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

SysError HeldFolder::open(const std::string& nativePath, const FolderIdentity& identity)
{
    // Cleared first, so a failed open leaves the object closed rather than still holding the
    // earlier folder.
    m_fd.reset();
    UniqueFd folder(retryOnEintr([&] { return ::open(nativePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid())
        return SysError::last();
    FolderIdentity now;
    if (const SysError error = FolderIdentity::read(folder.get(), now); error.failed())
        return error;
    // A set mountLeft counts as a mismatch even where both identities compare equal.
    if (identity.mountLeft || now != identity)
        return SysError(ENODEV);
    m_fd = std::move(folder);
    return {};
}

SysError HeldFolder::stamp(const char* name, FileStamp& stamp) const
{
    return FileStamp::read(m_fd.get(), name, stamp);
}

SysError HeldFolder::openFile(const char* name, UniqueFd& file) const
{
    file.reset(retryOnEintr(
        [&] { return ::openat(m_fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    return file.valid() ? SysError() : SysError::last();
}

SysError HeldFolder::remove(const char* name) const
{
    if (retryOnEintr([&] { return ::unlinkat(m_fd.get(), name, 0); }) != 0)
        return SysError::last();
    return {};
}

// syncfs refuses an O_PATH descriptor, so the folder is opened for reading
// through the one held, never through its path again.
SysError HeldFolder::flush() const
{
    const UniqueFd readable(
        retryOnEintr([&] { return ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!readable.valid())
        return SysError::last();
    if (retryOnEintr([&] { return ::syncfs(readable.get()); }) != 0)
        return SysError::last();
    return {};
}

} // namespace platform
