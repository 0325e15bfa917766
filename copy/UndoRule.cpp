#include "copy/UndoRule.h"

UndoRule::Verdict UndoRule::Judge(const platform::FileStamp& made, platform::SysError lookError,
                                  const platform::FileStamp& now, Content content)
{
    if (lookError.code() == ENOENT)
        return Verdict::KeptMissing;
    if (lookError.failed())
        return Verdict::KeptUnknown;
    // The mount too: the same device and inode reached through another
    // mount (a bind mount over the name) is not the file the run made there.
    if (!now.regular || now.device != made.device || now.inode != made.inode || now.mountId != made.mountId)
        return Verdict::KeptReplaced;
    if (now.size != made.size || now.modifiedSeconds != made.modifiedSeconds
        || now.modifiedNanoseconds != made.modifiedNanoseconds)
        return Verdict::KeptChanged;
    switch (content) {
    case Content::NotProven:
    case Content::Same:
        return Verdict::Remove;
    case Content::Differs:
        return Verdict::KeptChanged;
    case Content::Unreadable:
        return Verdict::KeptUnknown;
    }
    return Verdict::KeptUnknown;
}
