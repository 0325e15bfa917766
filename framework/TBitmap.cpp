/*
 * Decodes a whole BMP file into an RGB32 QImage. It checks the 14-byte file header and the 40-byte
 * information header and refuses anything that is not single-plane, 24-bit and uncompressed. It
 * then bounds the size, confirms the data holds every padded row, and copies the rows while
 * reordering each pixel's bytes. Every refusal throws std::runtime_error through refuseBitmap,
 * with the reason after a common prefix.
 */
#include "framework/TBitmap.h"

#include "framework/LittleEndian.h"

#include <cstdint>
#include <stdexcept>

namespace {

constexpr qsizetype fileHeaderSize = 14;
constexpr qsizetype infoHeaderSize = 40;
// Far beyond any picture of the window, and small enough that a row's byte
// count and the whole image's fit in every integer type used on the way.
constexpr std::int64_t largestBitmapSide = 32768;

std::int32_t readI32(const QByteArray& data, qsizetype at)
{
    // Signed fields are read as unsigned and then cast, so a stored height such as -10 comes back
    // negative.
    return static_cast<std::int32_t>(LittleEndian::u32(data, at));
}

[[noreturn]] void refuseBitmap(const std::string& why)
{
    throw std::runtime_error("Bitmap image is not valid: " + why);
}

} // namespace

TBitmap::TBitmap(const QByteArray& data)
{
    if (data.size() < fileHeaderSize + infoHeaderSize)
        refuseBitmap("the file is shorter than its headers");
    if (data[0] != 'B' || data[1] != 'M')
        refuseBitmap("the file does not begin with \"BM\"");
    // The file header keeps the offset of the pixel data at byte 10.
    const std::uint32_t pixelOffset = LittleEndian::u32(data, 10);
    if (LittleEndian::u32(data, fileHeaderSize) != infoHeaderSize)
        refuseBitmap("the information header is not the 40-byte one");
    const std::int64_t width = readI32(data, fileHeaderSize + 4);
    const std::int64_t storedHeight = readI32(data, fileHeaderSize + 8);
    if (LittleEndian::u16(data, fileHeaderSize + 12) != 1)
        refuseBitmap("the plane count is not 1");
    if (LittleEndian::u16(data, fileHeaderSize + 14) != 24)
        refuseBitmap("only 24 bits per pixel are supported");
    if (LittleEndian::u32(data, fileHeaderSize + 16) != 0)
        refuseBitmap("compressed bitmaps are not supported");

    // A negative height marks rows stored top-down.
    const bool topDown = storedHeight < 0;
    // storedHeight is held in 64 bits, so negating the most negative 32-bit height cannot
    // overflow.
    const std::int64_t height = topDown ? -storedHeight : storedHeight;
    if (width <= 0 || height <= 0 || width > largestBitmapSide || height > largestBitmapSide)
        refuseBitmap("the size is out of range");
    // Each row is padded to a multiple of four bytes: width 5 gives 15 bytes, and (15 + 3) / 4 * 4
    // = 16.
    const std::int64_t stride = (width * 3 + 3) / 4 * 4;
    // The sums are done in 64 bits. At the largest side, 98304 * 32768 still fits, and a short
    // file makes the right side small instead of wrapping around.
    if (pixelOffset < fileHeaderSize + infoHeaderSize || pixelOffset > std::uint64_t(data.size())
        || stride * height > std::int64_t(data.size()) - std::int64_t(pixelOffset))
        refuseBitmap("the file is shorter than its pixels");

    QImage pixels(int(width), int(height), QImage::Format_RGB32);
    // QImage is null when its pixel memory cannot be allocated.
    if (pixels.isNull())
        refuseBitmap("there is no memory for its pixels");
    const auto* stored = reinterpret_cast<const unsigned char*>(data.constData()) + pixelOffset;
    for (std::int64_t row = 0; row < height; ++row) {
        // Bottom-up files store the lowest row first: with height 3, image row 0 reads stored row
        // 2.
        const unsigned char* source = stored + (topDown ? row : height - 1 - row) * stride;
        auto* target = reinterpret_cast<QRgb*>(pixels.scanLine(int(row)));
        // Each stored pixel is blue, green, red, so the bytes go to qRgb in reverse.
        for (std::int64_t column = 0; column < width; ++column, source += 3)
            target[column] = qRgb(source[2], source[1], source[0]);
    }
    m_pixels = std::move(pixels);
}

int TBitmap::Width() const
{
    return m_pixels.width();
}

int TBitmap::Height() const
{
    return m_pixels.height();
}
