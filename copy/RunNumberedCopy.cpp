#include "copy/RunNumberedCopy.h"

#include "copy/MakeCopyName.h"
#include "copy/StrToInt.h"
#include "platform/FileCopier.h"

#include <cstdint>

void RunNumberedCopy(const std::string& startText, const platform::FolderPath& source,
                     const std::vector<std::string>& fileNames,
                     const platform::FolderPath& destination, const std::string& collection,
                     const std::string& extension)
{
    std::int32_t number = StrToInt(startText);
    const std::size_t count = fileNames.size();
    if (count == 0)
        return;

    platform::FileCopier copier(destination);
    std::string prefix;
    for (std::size_t i = 0; i < count; ++i) {
        CopyName copy = MakeCopyName(collection, number, extension, prefix);
        // A failed copy is passed over: the copier has said why on standard
        // error, and the number moves on all the same.
        (void)copier.copy(source.join(fileNames[i]), copy.name);
        prefix = std::move(copy.prefix);
        number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    }
}
