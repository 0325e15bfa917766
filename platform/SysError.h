#pragma once

#include <cerrno>
#include <string>

namespace platform {

// The outcome of a system call: success, or the errno value it failed with.
class [[nodiscard]] SysError {
public:
    constexpr SysError() = default;
    constexpr explicit SysError(int code)
        : m_code(code)
    {
    }

    // Captures errno as it stands right after a failed call.
    static SysError last();

    constexpr int code() const { return m_code; }
    constexpr bool failed() const { return m_code != 0; }
    constexpr bool ok() const { return m_code == 0; }
    std::string message() const;

    constexpr bool operator==(const SysError&) const = default;

private:
    int m_code = 0;
};

// Calls a system function again for as long as it is interrupted by a signal.
template <typename Call> auto retryOnEintr(Call call)
{
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

} // namespace platform
