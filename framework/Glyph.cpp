#include "framework/Glyph.h"

#include "framework/TGraphic.h"

#include <QImage>

QPixmap Glyph::fromResource(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(TGraphic::keyedOut(image));
}
