#pragma once

#include "platform/FileStamp.h"
#include "platform/SysError.h"

// Decides, copy by copy, what undoing a run does with a file under a copy
// name: it is removed only while it is provably the copy the run made and
// nobody has changed it since. Everything else is kept, with the reason.
class UndoRule {
public:
    enum class Verdict {
        Remove,
        // The same file, but its size, time or content is not what the run left.
        KeptChanged,
        // Another file, a folder or a link stands under the name now.
        KeptReplaced,
        // Nothing stands under the name: the copy was moved, renamed or removed.
        KeptMissing,
        // The name could not be looked at; nothing is known, so nothing is removed.
        KeptUnknown,
    };

    // What reading the copy back says of its content where the run proved
    // the copy (its hash taken): the same bytes, others, or that it could not
    // be read. NotProven where the run kept no proof: the stamp decides alone.
    enum class Content { NotProven, Same, Differs, Unreadable };

    // made: the stamp the run read right after the copy stood under its name.
    // lookError and now: what looking at the name again gave. content: the
    // check of the bytes, where there is one.
    static Verdict Judge(const platform::FileStamp& made, platform::SysError lookError, const platform::FileStamp& now,
                         Content content);
};
