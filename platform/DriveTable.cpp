#include "platform/DriveTable.h"

namespace platform {

DriveTable::DriveTable()
{
    Drive root;
    root.mountPoint = "/";
    m_drives.push_back(root);
}

DriveTable DriveTable::read(const std::string&)
{
    return DriveTable();
}

const DriveTable& DriveTable::system()
{
    static const DriveTable table = read("/");
    return table;
}

const std::vector<Drive>& DriveTable::drives() const
{
    return m_drives;
}

const Drive* DriveTable::find(char) const
{
    return &m_drives.front();
}

const Drive& DriveTable::driveOf(const FolderPath&) const
{
    return m_drives.front();
}

std::string DriveTable::windowsForm(const FolderPath&) const
{
    return "C:\\";
}

std::optional<FolderPath> DriveTable::nativePath(std::string_view) const
{
    return FolderPath("/");
}

} // namespace platform
