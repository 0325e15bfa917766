#pragma once

#include "framework/TControl.h"

#include <QPixmap>
#include <QString>

#include <string>

class QComboBox;

// A drop-down list without an edit field: the user picks one of its entries,
// each a text with an optional picture, and cannot type.
class TCustomComboBox : public TControl {
    Q_OBJECT

public:
    explicit TCustomComboBox(QWidget* parent = nullptr);

    int Count() const;
    std::string ItemText(int index) const;
    // The text of the selected entry; empty when none is selected.
    std::string Text() const;

    // The selected entry, -1 when none is. Setting it never calls Change.
    int ItemIndex() const;
    void SetItemIndex(int index);

protected:
    // The user chose an entry (it may be the one already selected).
    virtual void Change();

    void clearItems();
    void addItem(const QString& text, const QPixmap& picture = QPixmap());
    void setItemText(int index, const QString& text);
    void setPictureSize(const QSize& size);
    // The drop-down list carries the control's name too: it is a window of
    // its own, and a screen reader opening it would otherwise say "list".
    void accessibleNameChanged() override;

private:
    QComboBox* m_combo = nullptr;
};
