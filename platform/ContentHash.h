#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// A fast hash of bytes given piece by piece (XXH3, 128 bits): two files whose
// hashes agree hold the same bytes, short of a deliberate collision. It
// proves a copy against the bytes its source gave, not against an attacker.
class ContentHash {
public:
    struct Value {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        bool operator==(const Value&) const = default;
    };

    // Raises std::bad_alloc when the hash's state cannot be had.
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    // Starts again, as for no bytes at all.
    void reset();
    void add(const void* data, std::size_t size);
    // The hash of every byte added since the last reset, and how many there were.
    Value value() const;
    std::uint64_t bytes() const { return m_bytes; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::uint64_t m_bytes = 0;
};

} // namespace platform
