/*
 * Wraps an XXH3 128-bit streaming state behind a pointer, so only this file includes xxhash. add
 * feeds bytes and counts them, and value reads the digest without ending the stream, so more bytes
 * may be added after it.
 */
#include "platform/ContentHash.h"

#include <new>

#include <xxhash.h>

namespace platform {

struct ContentHash::State {
    XXH3_state_t* state = XXH3_createState();
    ~State() { XXH3_freeState(state); }
};

ContentHash::ContentHash()
    : m_state(std::make_unique<State>())
{
    // XXH3_createState returns null when it cannot allocate.
    if (m_state->state == nullptr)
        throw std::bad_alloc();
    // A new state must be reset before its first update.
    reset();
}

ContentHash::~ContentHash() = default;

void ContentHash::reset()
{
    XXH3_128bits_reset(m_state->state);
    m_bytes = 0;
}

void ContentHash::add(const void* data, std::size_t size)
{
    XXH3_128bits_update(m_state->state, data, size);
    m_bytes += size;
}

ContentHash::Value ContentHash::value() const
{
    const XXH128_hash_t hash = XXH3_128bits_digest(m_state->state);
    return {hash.low64, hash.high64};
}

} // namespace platform
