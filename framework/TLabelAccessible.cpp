/*
 * Gives a TLabel the static-text role, named by its caption, and adds a Labelled relation to its
 * FocusControl.
 */
#include "framework/TLabelAccessible.h"

#include "framework/TLabel.h"

TLabelAccessible::TLabelAccessible(TLabel* label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{
}

TLabel* TLabelAccessible::label() const
{
    return static_cast<TLabel*>(widget());
}

QString TLabelAccessible::text(QAccessible::Text type) const
{
    // An explicit AccessibleName wins; the caption is only the fallback.
    if (type == QAccessible::Name && label()->AccessibleName().empty())
        return QString::fromStdString(label()->Caption());
    return QAccessibleWidget::text(type);
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
TLabelAccessible::relations(QAccessible::Relation match) const
{
    auto found = QAccessibleWidget::relations(match);
    TControl* control = label()->FocusControl();
    // The relation is added only when the query includes Labelled and a FocusControl is set.
    if (control == nullptr || !(match & QAccessible::Labelled))
        return found;
    // A windowed control is reached through the widget it hosts.
    QWidget* target = control->focusProxy() != nullptr ? control->focusProxy() : control;
    // A target that has no accessible interface is left out.
    if (QAccessibleInterface* other = QAccessible::queryAccessibleInterface(target))
        found.append({other, QAccessible::Labelled});
    return found;
}
