#include "platform/CurrentFolder.h"

namespace platform {

SysError CurrentFolder::enter(const std::string&)
{
    return SysError(ENOSYS);
}

SysError CurrentFolder::read(FolderPath& folder)
{
    folder = FolderPath("/");
    return SysError();
}

} // namespace platform
