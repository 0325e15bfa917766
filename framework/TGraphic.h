#pragma once

#include <QImage>

class QPainter;

// A picture's pixels, shared by every picture that holds them and never
// changed once loaded, so a copy of a picture may share them freely.
class TGraphic {
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;
    virtual ~TGraphic();

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The picture's pixels, top row first; empty when they cannot be had.
    virtual const QImage& Pixels() const = 0;

    // Draws at natural size with the top-left corner at (x, y). Transparent:
    // pixels of exactly the bottom-left pixel's colour are left undrawn.
    void Draw(QPainter& painter, int x, int y, bool transparent) const;

    // A copy of pixels in which every pixel of the bottom-left pixel's colour
    // is fully transparent; an empty image stays empty.
    static QImage keyedOut(const QImage& pixels);

private:
    // Made at the first transparent drawing; the pixels never change after.
    mutable QImage m_keyed;
};
