#pragma once

#include "platform/FolderPath.h"

#include <string>
#include <vector>

// Copies every listed file, in list order, from the source folder into the
// destination folder under its numbered copy name, the number counting up by
// one per file from the start number and wrapping at the 32-bit limit. The
// copies run on a NumberedCopyRun's thread; this returns once they are over.
// It does not look at the outcome of any copy, re-read any list, or ever change a source file.
// Raises EConvertError, before any copy, when startText is not an integer.
void RunNumberedCopy(const std::string& startText, const platform::FolderPath& source,
                     const std::vector<std::string>& fileNames, const platform::FolderPath& destination,
                     const std::string& collection, const std::string& extension);
