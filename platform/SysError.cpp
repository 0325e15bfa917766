/*
 * Captures errno into a SysError and turns a code into its strerror text, with zero reading as
 * "Success".
 */
#include "platform/SysError.h"

#include <cerrno>
#include <cstring>

namespace platform {

SysError SysError::last()
{
    return SysError(errno);
}

std::string SysError::message() const
{
    if (m_code == 0)
        return "Success";
    return std::strerror(m_code);
}

} // namespace platform
