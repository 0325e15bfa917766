#pragma once

#include "platform/FileCopier.h"

#include <QTest>

#include <string>
#include <vector>

using CopierTroubles = std::vector<platform::FileCopier::Trouble>;

// Keeps the troubles of one copy's result after those of the copies before
// it, as a run tells them, and hands the result on.
inline const platform::FileCopier::Result& gather(CopierTroubles& told, const platform::FileCopier::Result& result)
{
    told.insert(told.end(), result.troubles.begin(), result.troubles.end());
    return result;
}

// The troubles a copier kept, written out for a test's messages.
inline std::string describe(const CopierTroubles& troubles)
{
    static const char* const kinds[]
        = {"copy failed", "folder unusable", "folder changed", "folder removed", "record failed", "temporary left"};
    std::string text = "[";
    for (const auto& trouble : troubles) {
        text += text.size() > 1 ? "; " : "";
        text += kinds[static_cast<int>(trouble.kind)];
        text += " '" + trouble.path + "'";
        if (!trouble.source.empty())
            text += " from '" + trouble.source + "'";
        text += ": " + trouble.error.message();
    }
    return text + "]";
}

namespace QTest {
template <> inline char* toString(const CopierTroubles& troubles)
{
    return qstrdup(describe(troubles).c_str());
}
} // namespace QTest
