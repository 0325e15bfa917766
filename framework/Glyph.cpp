/*
 * Loads the controls' small pictures. A hand-written reader decodes uncompressed palette bitmaps
 * straight from the file's bytes. fromResource falls back to Qt's general image reader only when
 * that reader returns a null image. Either way the picture goes through TGraphic::keyedOut before
 * it becomes a pixmap.
 */
#include "framework/Glyph.h"

#include "framework/LittleEndian.h"
#include "framework/TGraphic.h"

#include <QFile>
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype glyphFileHeaderSize = 14;
constexpr qsizetype glyphInfoHeaderSize = 40;
constexpr std::int64_t largestGlyphSide = 1024;

// The pixels of an uncompressed bitmap of 1, 4 or 8 bits per pixel with a
// palette, as the small pictures are drawn; a null image for any other file.
// Qt's own reader would look through every image plugin installed on the
// machine on its first use, which costs the start-up more than the pictures.
QImage readPaletteBitmap(const QByteArray& data)
{
    // The 14-byte file header is followed by a 40-byte info header. Only that header size, one
    // plane and compression 0 are accepted.
    if (data.size() < glyphFileHeaderSize + glyphInfoHeaderSize || !data.startsWith("BM")
        || LittleEndian::u32(data, glyphFileHeaderSize) != glyphInfoHeaderSize
        || LittleEndian::u16(data, glyphFileHeaderSize + 12) != 1
        || LittleEndian::u32(data, glyphFileHeaderSize + 16) != 0)
        return {};
    const int bits = LittleEndian::u16(data, glyphFileHeaderSize + 14);
    if (bits != 1 && bits != 4 && bits != 8)
        return {};
    const std::int64_t width = static_cast<std::int32_t>(LittleEndian::u32(data, glyphFileHeaderSize + 4));
    const std::int64_t storedHeight = static_cast<std::int32_t>(LittleEndian::u32(data, glyphFileHeaderSize + 8));
    const bool topDown = storedHeight < 0;
    const std::int64_t height = topDown ? -storedHeight : storedHeight;
    // A negative stored height marks rows stored top first. The side limit keeps width times bits
    // and the later size sums well inside 64 bits, and the sides inside int.
    if (width <= 0 || height <= 0 || width > largestGlyphSide || height > largestGlyphSide)
        return {};
    const std::uint32_t stated = LittleEndian::u32(data, glyphFileHeaderSize + 32);
    const std::int64_t colours = stated == 0 ? std::int64_t(1) << bits : std::int64_t(stated);
    const std::int64_t pixelOffset = LittleEndian::u32(data, 10);
    // Each row is padded to a multiple of four bytes: 10 pixels of 4 bits take 40 bits, which
    // round up to 64, so 8 bytes.
    const std::int64_t stride = (width * bits + 31) / 32 * 4;
    // Before any byte is read, the palette must fit between the headers and the pixels, and every
    // row must lie within the data.
    if (colours > (std::int64_t(1) << bits) || glyphFileHeaderSize + glyphInfoHeaderSize + colours * 4 > pixelOffset
        || pixelOffset + stride * height > data.size())
        return {};

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* palette = bytes + glyphFileHeaderSize + glyphInfoHeaderSize;
    QImage pixels(int(width), int(height), QImage::Format_RGB32);
    if (pixels.isNull())
        return {};
    for (std::int64_t row = 0; row < height; ++row) {
        const unsigned char* stored = bytes + pixelOffset + (topDown ? row : height - 1 - row) * stride;
        auto* target = reinterpret_cast<QRgb*>(pixels.scanLine(int(row)));
        for (std::int64_t column = 0; column < width; ++column) {
            const std::int64_t bit = column * bits;
            // Pixels are packed most significant bits first. With 4 bits, column 0 is the high
            // nibble of byte 0 (shift 4) and column 1 is its low nibble (shift 0).
            const int index = stored[bit / 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1);
            if (index >= colours)
                return {};
            const unsigned char* colour = palette + std::ptrdiff_t(index) * 4;
            // Palette entries are stored blue, green, red, then an unused byte.
            target[column] = qRgb(colour[2], colour[1], colour[0]);
        }
    }
    return pixels;
}

} // namespace

QPixmap Glyph::fromResource(const QString& path)
{
    QFile file(path);
    QImage image;
    if (file.open(QIODevice::ReadOnly))
        image = readPaletteBitmap(file.readAll());
    if (image.isNull())
        image = QImage(path);
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(TGraphic::keyedOut(image));
}
