/*
 * Decodes a restricted PNG by hand. decode walks the chunks, reads the header and gathers every
 * IDAT body into one zlib stream, then unpacks it with qUncompress. It then undoes each row's
 * filter in place with unfilter and copies the bytes into a Format_ARGB32 image. Rows must be
 * unfiltered from top to bottom, because each filter predicts from the row above as already
 * restored. Every refusal throws std::runtime_error through refusePng.
 */
#include "framework/PngImage.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Eight bytes; the array's trailing zero is not part of the signature.
constexpr char signature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype signatureSize = 8;
// Far beyond any picture the program carries, and small enough that the
// decoded size fits every integer type used on the way.
constexpr std::uint32_t largestPngSide = 4096;

[[noreturn]] void refusePng(const std::string& why)
{
    throw std::runtime_error("PNG image is not valid: " + why);
}

std::uint32_t readU32(const QByteArray& data, qsizetype at)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    // PNG numbers are stored most significant byte first.
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8
        | std::uint32_t(bytes[3]);
}

// The filter's predictor from the pixel to the left (a), above (b) and
// above-left (c): whichever is nearest to a + b - c.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    // Ties go to a, then b. In paeth(10, 20, 15), p = 15 and the distances are 5, 5 and 0, so c
    // wins.
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter in place; previous is the row above, already
// unfiltered, or null for the first row.
void unfilter(int type, unsigned char* row, const unsigned char* previous, qsizetype size, int channels)
{
    for (qsizetype i = 0; i < size; ++i) {
        // Neighbours are bytes of the same channel one pixel away, which is channels bytes because
        // each channel is one byte. Outside the image they count as zero.
        const int left = i >= channels ? row[i - channels] : 0;
        const int up = previous != nullptr ? previous[i] : 0;
        const int upLeft = previous != nullptr && i >= channels ? previous[i - channels] : 0;
        int predicted = 0;
        switch (type) {
        case 0:
            break;
        case 1:
            predicted = left;
            break;
        case 2:
            predicted = up;
            break;
        case 3:
            // Both terms are nonnegative, so the division rounds down.
            predicted = (left + up) / 2;
            break;
        case 4:
            predicted = paeth(left, up, upLeft);
            break;
        default:
            refusePng("a row has an unknown filter");
        }
        // The cast keeps the sum modulo 256, which is how filtered bytes wrap.
        row[i] = static_cast<unsigned char>(row[i] + predicted);
    }
}

} // namespace

QImage PngImage::decode(const QByteArray& data)
{
    if (data.size() < signatureSize || !data.startsWith(QByteArray::fromRawData(signature, signatureSize)))
        refusePng("the file does not begin with the PNG signature");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    QByteArray compressed;
    bool ended = false;
    for (qsizetype at = signatureSize; !ended;) {
        // Each chunk takes 12 bytes besides its body: the length, the type, and a four-byte
        // checksum after the body.
        if (data.size() - at < 12)
            refusePng("the file ends inside a chunk");
        const std::uint32_t length = readU32(data, at);
        const QByteArray type = data.mid(at + 4, 4);
        // The body and the checksum must fit in what is left of the data.
        if (length > std::uint32_t(data.size() - at - 12))
            refusePng("the file ends inside a chunk");
        const qsizetype body = at + 8;
        if (type == "IHDR") {
            if (at != signatureSize || length != 13)
                refusePng("the header chunk is not the first or not 13 bytes long");
            width = readU32(data, body);
            height = readU32(data, body + 4);
            const auto bitDepth = static_cast<unsigned char>(data[body + 8]);
            const auto colourType = static_cast<unsigned char>(data[body + 9]);
            const auto interlace = static_cast<unsigned char>(data[body + 12]);
            if (width == 0 || height == 0 || width > largestPngSide || height > largestPngSide)
                refusePng("the size is out of range");
            if (bitDepth != 8 || (colourType != 2 && colourType != 6))
                refusePng("only 8-bit RGB and RGBA are supported");
            if (data[body + 10] != 0 || data[body + 11] != 0 || interlace != 0)
                refusePng("only the standard compression and filtering, not interlaced, are supported");
            channels = colourType == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            if (channels == 0)
                refusePng("pixels come before the header");
            compressed.append(data.constData() + body, length);
        } else if (type == "IEND") {
            ended = true;
        }
        // Steps over the body and the checksum. Chunks of other types are passed over unread, and
        // a file with no IEND runs into the end-of-data refusal.
        at = body + length + 4;
    }
    if (channels == 0)
        refusePng("the header chunk is missing");

    // qUncompress takes a zlib stream behind the size it unpacks to, in four
    // bytes, most significant first.
    const qsizetype rowSize = qsizetype(width) * channels;
    // Each row carries one filter byte before its pixels. At the 4096 limit with RGBA this is
    // 16385 * 4096 = 67,112,960 bytes, which fits the four-byte size prefix and int.
    const qsizetype expected = (rowSize + 1) * qsizetype(height);
    QByteArray stream(4, '\0');
    for (int i = 0; i < 4; ++i)
        stream[i] = static_cast<char>(std::uint32_t(expected) >> (24 - 8 * i));
    stream.append(compressed);
    QByteArray raw = qUncompress(stream);
    // qUncompress gives an empty array for a stream it cannot unpack, so a damaged stream is
    // refused here too.
    if (raw.size() != expected)
        refusePng("the pixels do not unpack to the size the header gives");

    QImage pixels(int(width), int(height), QImage::Format_ARGB32);
    if (pixels.isNull())
        refusePng("there is no memory for its pixels");
    auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
    const unsigned char* previous = nullptr;
    for (std::uint32_t y = 0; y < height; ++y) {
        unsigned char* row = bytes + qsizetype(y) * (rowSize + 1);
        unfilter(row[0], row + 1, previous, rowSize, channels);
        auto* target = reinterpret_cast<QRgb*>(pixels.scanLine(int(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* pixel = row + 1 + qsizetype(x) * channels;
            // RGB pixels are made fully opaque.
            target[x] = qRgba(pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : 255);
        }
        // The row just restored becomes the predictor source for the next row.
        previous = row + 1;
    }
    return pixels;
}
