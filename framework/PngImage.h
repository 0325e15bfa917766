#pragma once

#include <QByteArray>
#include <QImage>

// Decodes the PNG pictures the program carries: 8 bits per channel, RGB or
// RGBA, not interlaced. Qt's own reader would look through every image
// plugin installed on the machine on its first use, which costs the start-up
// more than the pictures themselves.
class PngImage {
public:
    // The pixels of a whole PNG file, as Format_ARGB32. Throws
    // std::runtime_error when the data is not such a PNG file or is damaged.
    static QImage decode(const QByteArray& data);
};
