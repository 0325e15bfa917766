#pragma once

#include <atomic>

namespace platform {

class CopyObserver;
class RecoveryRecord;
class WriteBehind;

// What a run hands its copies once, for all of them; each may be nullptr for none.
struct CopyContext {
    // Told of every piece of data as it lands, and as it reaches the medium.
    CopyObserver* observer = nullptr;
    // Looked at between two pieces of data, which are never larger than a few
    // MiB: once it is set, the copy in progress is abandoned.
    const std::atomic<bool>* stop = nullptr;
    // Sends every piece written on to the medium and keeps what is not yet
    // there bounded, for a destination that may be pulled out.
    WriteBehind* writeBehind = nullptr;
    // Told of every name a copy is about to create, hidden or claimed by a
    // placeholder, before it exists, and again once the copy is complete or
    // removed; never of an unnamed file.
    RecoveryRecord* record = nullptr;
    // Each copy made brings its stamp as it stands under its name, for an
    // undo that must find the very same file again.
    bool stampCopies = false;
};

} // namespace platform
