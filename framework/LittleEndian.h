#pragma once

#include <QByteArray>

#include <cstdint>

// Reads the little-endian numbers of a picture file's headers, at an offset
// the caller has checked lies within data.
struct LittleEndian {
    static std::uint32_t u32(const QByteArray& data, qsizetype at)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
        return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
            | std::uint32_t(bytes[3]) << 24;
    }

    static std::uint16_t u16(const QByteArray& data, qsizetype at)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
        return std::uint16_t(bytes[0] | bytes[1] << 8);
    }
};
