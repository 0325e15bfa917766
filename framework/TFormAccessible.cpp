/*
 * Gives a form's accessibility interface a child list built by offered. childCount, child,
 * indexOfChild and childAt each build that list afresh, so their indexes agree as long as the
 * widget tree does not change between calls. text trims the name's leading spaces, and state adds
 * the form's own Busy flag.
 */
#include "framework/TFormAccessible.h"

#include "framework/TForm.h"

TFormAccessible::TFormAccessible(TForm* form)
    : QAccessibleWidget(form, QAccessible::Window)
{
}

// The child widgets Qt would offer, less those the program has hidden. A
// control hidden only because the window is not shown yet still counts.
QList<QWidget*> TFormAccessible::offered() const
{
    QList<QWidget*> children;
    for (QObject* object : widget()->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // isHidden is true only for a widget hidden on purpose, not for one whose window is not
        // shown yet; widgets that are windows of their own are left out.
        if (child != nullptr && !child->isWindow() && !child->isHidden())
            children << child;
    }
    return children;
}

int TFormAccessible::childCount() const
{
    return static_cast<int>(offered().size());
}

QAccessibleInterface* TFormAccessible::child(int index) const
{
    const QList<QWidget*> children = offered();
    // An index outside the list gives nullptr rather than an interface.
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
}

int TFormAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // An interface for an object that is not a widget cannot be in the list; indexOf likewise
    // gives -1 for a widget that is not offered.
    if (child == nullptr || !child->object()->isWidgetType())
        return -1;
    return static_cast<int>(offered().indexOf(static_cast<QWidget*>(child->object())));
}

QAccessibleInterface* TFormAccessible::childAt(int x, int y) const
{
    const QList<QWidget*> children = offered();
    // The last drawn is the one on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(*it);
        if (iface != nullptr && iface->rect().contains(x, y))
            return iface;
    }
    return nullptr;
}

QString TFormAccessible::text(QAccessible::Text t) const
{
    QString text = QAccessibleWidget::text(t);
    if (t == QAccessible::Name) {
        // Only leading spaces go, so "   Copy" becomes "Copy"; trailing spaces and other
        // whitespace stay.
        qsizetype spaces = 0;
        while (spaces < text.size() && text.at(spaces) == QLatin1Char(' '))
            ++spaces;
        text.remove(0, spaces);
    }
    return text;
}

QAccessible::State TFormAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // The constructor takes only a TForm, so the widget is one.
    state.busy = static_cast<const TForm*>(widget())->Busy();
    return state;
}
