/*
 * Describes a QComboBox to assistive tools as a combo box that takes its name and value from the
 * box and has its popup list view as its one child. State, hit testing and the actions read
 * combo()->view() at each call, so whether the list is open is judged by that view's visibility
 * rather than stored.
 */
#include "framework/TCustomComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>

TCustomComboBoxAccessible::TCustomComboBoxAccessible(QComboBox* combo)
    : QAccessibleWidget(combo, QAccessible::ComboBox)
{
}

QComboBox* TCustomComboBoxAccessible::combo() const
{
    return static_cast<QComboBox*>(widget());
}

QString TCustomComboBoxAccessible::text(QAccessible::Text type) const
{
    switch (type) {
    case QAccessible::Name:
        // Without an AccessibleName of its own, the box is named by its chosen entry, the same
        // text it gives as its value.
        if (!combo()->accessibleName().isEmpty())
            return combo()->accessibleName();
        return combo()->currentText();
    case QAccessible::Value:
        return combo()->currentText();
    default:
        return QAccessibleWidget::text(type);
    }
}

QAccessible::State TCustomComboBoxAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = combo()->view()->isVisible();
    // collapsed is always the opposite of expanded, and both follow the popup's visibility.
    state.collapsed = !state.expanded;
    return state;
}

// The entries' list is the one child, whether it is dropped down or not.
int TCustomComboBoxAccessible::childCount() const
{
    return 1;
}

QAccessibleInterface* TCustomComboBoxAccessible::child(int index) const
{
    return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
}

int TCustomComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return child != nullptr && child->object() == combo()->view() ? 0 : -1;
}

QAccessibleInterface* TCustomComboBoxAccessible::childAt(int x, int y) const
{
    QAccessibleInterface* list = child(0);
    // A hidden list is never hit, even where its rect holds the point.
    if (list != nullptr && combo()->view()->isVisible() && list->rect().contains(x, y))
        return list;
    return nullptr;
}

QStringList TCustomComboBoxAccessible::actionNames() const
{
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void TCustomComboBoxAccessible::doAction(const QString& actionName)
{
    if (actionName != showMenuAction() && actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    // Both action names toggle the popup, so doing either twice leaves the list as it was.
    if (combo()->view()->isVisible())
        combo()->hidePopup();
    else
        combo()->showPopup();
}
