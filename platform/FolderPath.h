#pragma once

#include "platform/FolderIdentity.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A folder as the system reports the current folder: an absolute native path,
// "/" for the root and no trailing slash anywhere else. A name inside it may
// hold any byte but "/" and NUL, a backslash included.
class FolderPath {
public:
    FolderPath() = default;
    // Trailing slashes are dropped, except for the root itself.
    explicit FolderPath(std::string native);

    const std::string& native() const { return m_native; }
    bool empty() const { return m_native.empty(); }

    // The native path of the entry called name inside this folder, with exactly
    // one "/" between them, the root included.
    std::string join(std::string_view name) const;
    FolderPath child(std::string_view name) const;
    // The folder above this one; the root is its own parent.
    FolderPath parent() const;
    // The folder's own name; empty for the root.
    std::string_view name() const;

    // The identity the folder had when it was entered, where whoever entered
    // it recorded one. A copy into the folder refuses to write when the path
    // now leads elsewhere. It plays no part in comparing paths.
    const std::optional<FolderIdentity>& identity() const { return m_identity; }
    FolderPath withIdentity(const FolderIdentity& identity) const;

    bool operator==(const FolderPath& other) const { return m_native == other.m_native; }

private:
    std::string m_native;
    std::optional<FolderIdentity> m_identity;
};

} // namespace platform
