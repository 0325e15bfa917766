/*
 * Formats the message as source:line: problem and keeps the line.
 */
#include "framework/ELayoutError.h"

ELayoutError::ELayoutError(const std::string& source, int line, const std::string& problem)
    : std::runtime_error(source + ":" + std::to_string(line) + ": " + problem)
    , m_line(line)
{
}
