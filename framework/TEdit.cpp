#include "framework/TEdit.h"

#include <QFocusEvent>
#include <QLineEdit>

// Qt's own line edit selects everything on Tab and Shift+Tab; here the
// owning TEdit decides, so that AutoSelect off never selects.
class TEdit::Box : public QLineEdit {
public:
    explicit Box(TEdit* owner)
        : QLineEdit(owner)
        , m_owner(owner)
    {
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        if (!m_owner->AutoSelect()) {
            deselect();
            return;
        }
        if (selectsOnEntry(event->reason()))
            selectAll();
    }

private:
    // Entering from the keyboard or from code selects; a click or the window
    // being activated again (which only restores the focus) does not.
    static bool selectsOnEntry(Qt::FocusReason reason)
    {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
            return true;
        default:
            return false;
        }
    }

    TEdit* m_owner;
};

TEdit::TEdit(QWidget* parent)
    : TControl(parent)
    , m_lineEdit(new Box(this))
{
    hostWidget(m_lineEdit);
}

std::string TEdit::Text() const
{
    return m_lineEdit->text().toStdString();
}

void TEdit::SetText(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    if (m_lineEdit->text() == value)
        return;
    m_lineEdit->setText(value);
}

void TEdit::SetAutoSelect(bool autoSelect)
{
    if (m_autoSelect == autoSelect)
        return;
    m_autoSelect = autoSelect;
}

QLineEdit* TEdit::LineEdit() const
{
    return m_lineEdit;
}
