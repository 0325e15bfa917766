/*
 * Draws a graphic's pixels either as they are or with the bottom-left pixel's colour keyed out;
 * the keyed copy is made once and cached.
 */
#include "framework/TGraphic.h"

#include <QPainter>

TGraphic::~TGraphic() = default;

void TGraphic::Draw(QPainter& painter, int x, int y, bool transparent) const
{
    const QImage& pixels = Pixels();
    if (!transparent) {
        painter.drawImage(x, y, pixels);
        return;
    }
    // An empty Pixels gives an empty copy, so it is built again at each transparent draw.
    if (m_keyed.isNull())
        m_keyed = keyedOut(pixels);
    painter.drawImage(x, y, m_keyed);
}

QImage TGraphic::keyedOut(const QImage& pixels)
{
    if (pixels.isNull())
        return QImage();
    QImage keyed = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Alpha is forced opaque in the key and in each compared pixel, so only the colour decides a
    // match.
    const QRgb key = keyed.pixel(0, keyed.height() - 1) | 0xff000000u;
    for (int row = 0; row < keyed.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(row));
        for (int column = 0; column < keyed.width(); ++column) {
            if ((line[column] | 0xff000000u) == key)
                line[column] = 0;
        }
    }
    return keyed;
}
