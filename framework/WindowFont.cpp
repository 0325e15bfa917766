/*
 * Returns the windows' shared font: Liberation Sans at an 11-pixel size.
 */
#include "framework/WindowFont.h"

#include <QString>

QFont WindowFont::face()
{
    QFont face(QStringLiteral("Liberation Sans"));
    face.setPixelSize(11);
    return face;
}
