/*
 * Exposes a TEdit's QLineEdit to assistive tools through the accessible, text and editable-text
 * interfaces. Each method reads or changes the box directly and keeps no state of its own. The
 * name is the owner's AccessibleName or, failing that, the caption of a sibling TLabel whose
 * FocusControl is the owner, and that same label is reported as a Label relation. Writing the
 * value and replacing text, which deleting and inserting go through, are refused while the box is
 * read-only or THeldInputLoop::Holding() is true.
 */
#include "framework/TEditAccessible.h"

#include "framework/TEdit.h"
#include "framework/THeldInputLoop.h"
#include "framework/TLabel.h"

#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>

TEditAccessible::TEditAccessible(QLineEdit* box, TEdit* owner)
    : QAccessibleWidget(box, QAccessible::EditableText)
    , m_owner(owner)
{
}

QLineEdit* TEditAccessible::box() const
{
    return static_cast<QLineEdit*>(widget());
}

TLabel* TEditAccessible::label() const
{
    // Only direct children of the owner's parent are searched, and an owner with no parent has no
    // label.
    QWidget* window = m_owner->parentWidget();
    if (window == nullptr)
        return nullptr;
    for (TLabel* candidate : window->findChildren<TLabel*>(Qt::FindDirectChildrenOnly)) {
        // When several labels point at the owner, the first one found wins.
        if (candidate->FocusControl() == m_owner)
            return candidate;
    }
    return nullptr;
}

QAccessible::Role TEditAccessible::role() const
{
    return QAccessible::EditableText;
}

QAccessible::State TEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // editable and readOnly are always opposites, and both come from the box's read-only flag.
    state.editable = !box()->isReadOnly();
    state.readOnly = box()->isReadOnly();
    state.selectableText = true;
    return state;
}

QString TEditAccessible::text(QAccessible::Text type) const
{
    switch (type) {
    case QAccessible::Name:
        // The box's own AccessibleName wins; with neither that nor a label, the name is empty.
        if (m_owner->AccessibleName().empty()) {
            if (const TLabel* caption = label())
                return QString::fromStdString(caption->Caption());
        }
        return QString::fromStdString(m_owner->AccessibleName());
    case QAccessible::Value:
        return box()->text();
    default:
        return QAccessibleWidget::text(type);
    }
}

void TEditAccessible::setText(QAccessible::Text type, const QString& text)
{
    // Only the Value can be written; the name and the other texts ignore writes.
    if (type != QAccessible::Value || box()->isReadOnly() || THeldInputLoop::Holding())
        return;
    box()->setText(text);
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>> TEditAccessible::relations(QAccessible::Relation match) const
{
    auto found = QAccessibleWidget::relations(match);
    // match is a set of flags, so a query for several relations that include Label also gets the
    // label.
    if (match & QAccessible::Label) {
        if (TLabel* caption = label()) {
            if (QAccessibleInterface* other = QAccessible::queryAccessibleInterface(caption))
                found.append({other, QAccessible::Label});
        }
    }
    return found;
}

void* TEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    switch (type) {
    case QAccessible::TextInterface:
        // The static_casts return the address of the matching base within this object, which
        // differs from this for the second and third bases.
        return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface*>(this);
    default:
        return QAccessibleWidget::interface_cast(type);
    }
}

void TEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
    // Both offsets are zeroed first, so no selection, or an index other than 0, reads as the empty
    // range 0 to 0.
    if (selectionIndex != 0 || !box()->hasSelectedText())
        return;
    *startOffset = box()->selectionStart();
    *endOffset = *startOffset + box()->selectionLength();
}

int TEditAccessible::selectionCount() const
{
    return box()->hasSelectedText() ? 1 : 0;
}

void TEditAccessible::addSelection(int startOffset, int endOffset)
{
    // A line edit has one selection at most.
    setSelection(0, startOffset, endOffset);
}

void TEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        box()->deselect();
}

void TEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // Converts the end offset to a length: (2, 5) selects three characters starting at offset 2.
    box()->setSelection(startOffset, endOffset - startOffset);
}

int TEditAccessible::cursorPosition() const
{
    return box()->cursorPosition();
}

void TEditAccessible::setCursorPosition(int position)
{
    box()->setCursorPosition(position);
}

QString TEditAccessible::text(int startOffset, int endOffset) const
{
    const QString all = box()->text();
    // Both ends are clamped into the text, with the end never before the start: on "hello", (-2,
    // 99) gives the whole word and (4, 1) gives an empty string.
    startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
    endOffset = std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int TEditAccessible::characterCount() const
{
    return static_cast<int>(box()->text().size());
}

QRect TEditAccessible::characterRect(int offset) const
{
    const QString all = box()->text();
    if (offset < 0 || offset >= all.size())
        return {};
    // The box scrolls its text; the cursor shows where the text stands.
    const QFontMetrics metrics(box()->font());
    const QRect cursor = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The cursor's centre x minus the width of the text before the cursor gives the screen x where
    // the text begins, with any scrolling included. For example, a cursor at x 50 after text 14
    // pixels wide puts the start at 36, and each character then lies the width of the text before
    // it further right.
    const int cursorX = cursor.center().x() - metrics.horizontalAdvance(all.left(box()->cursorPosition()));
    const int left = cursorX + metrics.horizontalAdvance(all.left(offset));
    const QRect local(left, cursor.top(), metrics.horizontalAdvance(all.mid(offset, 1)), cursor.height());
    // Built in box coordinates and returned in global ones, the same space offsetAtPoint takes its
    // point in.
    return QRect(box()->mapToGlobal(local.topLeft()), local.size());
}

int TEditAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = box()->mapFromGlobal(point);
    // A point outside the box gives -1, not the nearest end of the text.
    if (!box()->rect().contains(local))
        return -1;
    return box()->cursorPositionAt(local);
}

void TEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end is set first and the start last, so when the range is wider than the box, the box
    // scrolls to show the start.
    box()->setCursorPosition(endIndex);
    box()->setCursorPosition(startIndex);
}

QString TEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One font and colour throughout: a single run without attributes.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TEditAccessible::deleteText(int startOffset, int endOffset)
{
    // Deleting is a replacement with nothing, and inserting is a replacement of an empty range, so
    // both pass the same checks.
    replaceText(startOffset, endOffset, QString());
}

void TEditAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void TEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // Besides the read-only and held-input checks, a reversed range or one outside 0 to
    // characterCount does nothing, whereas text() clamps its range.
    if (box()->isReadOnly() || THeldInputLoop::Holding() || startOffset < 0 || endOffset < startOffset
        || endOffset > characterCount())
        return;
    // Through the box's own editing, so undo and the length limit still apply.
    box()->setSelection(startOffset, endOffset - startOffset);
    // insert replaces the selection just set, so an empty text only deletes it.
    box()->insert(text);
}
