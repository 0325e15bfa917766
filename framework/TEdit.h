#pragma once

#include "framework/TControl.h"

#include <string>

class QLineEdit;

// A one-line edit box. With AutoSelect on, entering it by the keyboard
// selects the whole text; a mouse click never selects anything.
class TEdit : public TControl {
    Q_OBJECT
    Q_PROPERTY(std::string Text READ Text WRITE SetText)
    Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)

public:
    explicit TEdit(QWidget* parent = nullptr);

    // The text exactly as typed or set: nothing is trimmed or checked.
    std::string Text() const;
    void SetText(const std::string& text);

    bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool autoSelect);

    // The Qt widget that holds the text and takes the focus.
    QLineEdit* LineEdit() const;

private:
    class Box;

    Box* m_lineEdit = nullptr;
    bool m_autoSelect = true;
};
