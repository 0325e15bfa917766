/*
 * Keeps a folder's native path with no trailing slash except the root's, so parent and name can
 * split at the last slash; the recorded identity is copied along but ignored by equality.
 */
#include "platform/FolderPath.h"

namespace platform {

FolderPath::FolderPath(std::string native)
    : m_native(std::move(native))
{
    // "//" becomes "/" and "/a/b/" becomes "/a/b"; size > 1 keeps the root.
    while (m_native.size() > 1 && m_native.back() == '/')
        m_native.pop_back();
}

std::string FolderPath::join(std::string_view name) const
{
    std::string path;
    path.reserve(m_native.size() + 1 + name.size());
    path = m_native;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

FolderPath FolderPath::child(std::string_view name) const
{
    // The child is built from the joined path alone, so it carries no identity.
    return FolderPath(join(name));
}

FolderPath FolderPath::parent() const
{
    const auto slash = m_native.rfind('/');
    if (slash == std::string::npos)
        return *this;
    // For "/a" the slash is at 0, so the parent is the root rather than an empty path.
    if (slash == 0)
        return FolderPath("/");
    return FolderPath(m_native.substr(0, slash));
}

FolderPath FolderPath::withIdentity(const FolderIdentity& identity) const
{
    FolderPath path = *this;
    path.m_identity = identity;
    return path;
}

std::string_view FolderPath::name() const
{
    const auto slash = m_native.rfind('/');
    if (slash == std::string::npos)
        return m_native;
    return std::string_view(m_native).substr(slash + 1);
}

} // namespace platform
