#pragma once

#include <QAccessibleWidget>

class QComboBox;

// The drop-down list inside a TCustomComboBox as a screen reader sees it: a
// combo box named by the control's AccessibleName, its chosen entry as its
// value, and the list of entries as its one child. Qt's own interface names
// a combo box on Linux by its chosen entry alone, which would not tell the
// source panel's drive selector from the destination's.
class TCustomComboBoxAccessible : public QAccessibleWidget {
public:
    explicit TCustomComboBoxAccessible(QComboBox* combo);

    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* combo() const;
};
