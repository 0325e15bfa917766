#pragma once

#include <QAccessibleWidget>

class QLineEdit;
class TEdit;
class TLabel;

// The line edit inside a TEdit as a screen reader sees it: an editable text
// named by the label whose FocusControl the edit box is (unless the box has
// an AccessibleName of its own), labelled by that label, described by the
// box's hint, with its text readable and editable. While the window holds the
// user's input for a run, edits are refused, as typed keys would wait. It
// stands in for Qt's own line edit interface, which knows only QLabel buddies.
class TEditAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    TEditAccessible(QLineEdit* box, TEdit* owner);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match
                                                                         = QAccessible::AllRelations) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    QLineEdit* box() const;
    // The label that captions the owner, or nullptr.
    TLabel* label() const;

    TEdit* m_owner;
};
