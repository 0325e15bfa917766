#pragma once

#include <QAccessibleWidget>

class TForm;

// A form as a screen reader sees it: a window whose children are its controls
// except the hidden ones. Qt's own interface offers every child widget, so the
// hidden holders of the picture button's looks would be read out as pictures.
class TFormAccessible : public QAccessibleWidget {
public:
    explicit TFormAccessible(TForm* form);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The caption without the spaces that push it to the middle of the title
    // bar, which a screen reader would read out as a pause.
    QString text(QAccessible::Text t) const override;
    // Busy while the form is.
    QAccessible::State state() const override;

private:
    QList<QWidget*> offered() const;
};
