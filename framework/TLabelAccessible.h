#pragma once

#include <QAccessibleWidget>

class TLabel;

// A label as a screen reader sees it: static text named by its caption, and
// the label of its FocusControl.
class TLabelAccessible : public QAccessibleWidget {
public:
    explicit TLabelAccessible(TLabel* label);

    QString text(QAccessible::Text type) const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match
                                                                         = QAccessible::AllRelations) const override;

private:
    TLabel* label() const;
};
