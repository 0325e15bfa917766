#include "platform/DirectorySearch.h"

namespace platform {

SysError DirectorySearch::files(const FolderPath&, std::vector<std::string>& names)
{
    names.clear();
    return SysError();
}

SysError DirectorySearch::folders(const FolderPath&, std::vector<std::string>& names)
{
    names.clear();
    return SysError();
}

} // namespace platform
