#pragma once

#include "platform/SysError.h"

#include <memory>
#include <string>

#include <dirent.h>

namespace platform {

// Reads the entries of one folder in directory order, skipping every name that
// begins with "." (the hidden mark here, "." and ".." among them) unless asked
// for hidden names too, and closes the folder when it goes out of scope.
class FolderReader {
public:
    enum class Hidden { Skipped, Listed };

    // Opens the folder; when that fails, error() says why and next() gives
    // nothing. "." and ".." are never listed.
    explicit FolderReader(const std::string& folder, Hidden hidden = Hidden::Skipped);

    // The next entry, or nullptr at the end or on a failure, which error() then holds.
    const dirent* next();
    // The open folder's descriptor, for fstatat and readlinkat on its entries.
    int fd() const;
    SysError error() const { return m_error; }

private:
    struct Closer {
        void operator()(DIR* dir) const;
    };

    std::unique_ptr<DIR, Closer> m_dir;
    SysError m_error;
    Hidden m_hidden = Hidden::Skipped;
};

} // namespace platform
