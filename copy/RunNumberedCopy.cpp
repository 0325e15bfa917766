/*
 * Builds a NumberedCopyRun from the arguments, starts its thread and blocks in Wait until the
 * thread ends.
 */
#include "copy/RunNumberedCopy.h"

#include "copy/NumberedCopyRun.h"

void RunNumberedCopy(const std::string& startText, const platform::FolderPath& source,
                     const std::vector<std::string>& fileNames, const platform::FolderPath& destination,
                     const std::string& collection, const std::string& extension)
{
    NumberedCopyRun run(startText, source, fileNames, destination, collection, extension);
    run.Start();
    run.Wait();
}
