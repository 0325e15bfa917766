#pragma once

#include <cstdint>

namespace platform {

// Told how far the copies get, on the thread that copies. Calls are frequent
// (every chunk of data), so an observer keeps its work to counting.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    // Another bytes of the current source have reached the target.
    virtual void Copied(std::uint64_t bytes) = 0;
    // Another bytes written have reached the medium, for a destination whose
    // write-out is followed (WriteBehind); a copy given up counts as reached.
    virtual void OnMedium(std::uint64_t /*bytes*/) { }
    // Another bytes of the current copy have been read back from the medium,
    // for a destination whose copies are proven (ReadBack).
    virtual void Verified(std::uint64_t /*bytes*/) { }
};

} // namespace platform
