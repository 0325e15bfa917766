#pragma once

#include "framework/TGraphic.h"

#include <QByteArray>
#include <QImage>

// A JPEG picture. Its size is read when it is made; the pixels are decoded
// once, at the first drawing, and kept for every later one.
class TJPEGImage : public TGraphic {
public:
    // Reads the file's header. Throws std::runtime_error when it is not a
    // JPEG file libjpeg can read.
    explicit TJPEGImage(const QByteArray& data);

    int Width() const override;
    int Height() const override;
    // The decoded pixels, decoding them now if no drawing has yet. Empty when
    // the compressed data turned out to be corrupt, which standard error is told.
    const QImage& Pixels() const override;

    // How many times any JPEG picture of the process has been decoded.
    static int DecodeCount();

private:
    void decode() const;

    // Dropped once the pixels are decoded.
    mutable QByteArray m_data;
    int m_width = 0;
    int m_height = 0;
    mutable bool m_decoded = false;
    mutable QImage m_pixels;
};
