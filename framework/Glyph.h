#pragma once

#include <QPixmap>
#include <QString>

// The small pictures the controls draw beside their entries.
class Glyph {
public:
    // Loads a picture from the program's resources; the colour of its
    // bottom-left pixel is the background and becomes transparent.
    static QPixmap fromResource(const QString& path);
};
