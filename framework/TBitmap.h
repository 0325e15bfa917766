#pragma once

#include "framework/TGraphic.h"

#include <QByteArray>
#include <QImage>

// A Windows bitmap: 24 bits per pixel, uncompressed, with the 40-byte
// information header, rows stored bottom-up or top-down.
class TBitmap : public TGraphic {
public:
    // Parses a whole BMP file. Throws std::runtime_error when the data is not
    // such a bitmap or does not hold all the pixels its header promises.
    explicit TBitmap(const QByteArray& data);

    int Width() const override;
    int Height() const override;
    const QImage& Pixels() const override { return m_pixels; }

private:
    QImage m_pixels;
};
