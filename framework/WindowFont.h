#pragma once

#include <QFont>

// The face every window of the program shows its text in, forms and hints
// alike: the nearest plain sans serif with Cyrillic to the original 8-point face.
class WindowFont {
public:
    static QFont face();
};
