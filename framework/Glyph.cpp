#include "framework/Glyph.h"

#include <QBitmap>
#include <QImage>

QPixmap Glyph::fromResource(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return QPixmap();
    QPixmap picture = QPixmap::fromImage(image);
    const QColor background = image.pixelColor(0, image.height() - 1);
    picture.setMask(picture.createMaskFromColor(background, Qt::MaskInColor));
    return picture;
}
