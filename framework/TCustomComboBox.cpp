/*
 * Hosts a non-editable QComboBox through TControl and passes items and selection to it. Only the
 * combo's activated signal, which Qt emits for a choice the user makes, calls Change. SetItemIndex
 * therefore never triggers it.
 */
#include "framework/TCustomComboBox.h"

#include <QAbstractItemView>
#include <QComboBox>

TCustomComboBox::TCustomComboBox(QWidget* parent)
    : TControl(parent)
    , m_combo(new QComboBox(this))
{
    m_combo->setEditable(false);
    // activated fires even when the user picks the entry that is already selected.
    connect(m_combo, &QComboBox::activated, this, [this] { Change(); });
    hostWidget(m_combo);
}

int TCustomComboBox::Count() const
{
    return m_combo->count();
}

std::string TCustomComboBox::ItemText(int index) const
{
    return m_combo->itemText(index).toStdString();
}

std::string TCustomComboBox::Text() const
{
    return m_combo->currentText().toStdString();
}

int TCustomComboBox::ItemIndex() const
{
    return m_combo->currentIndex();
}

void TCustomComboBox::SetItemIndex(int index)
{
    // Any index out of range means no selection: 5 on a three-entry list becomes -1.
    if (index < -1 || index >= Count())
        index = -1;
    if (index == ItemIndex())
        return;
    m_combo->setCurrentIndex(index);
}

void TCustomComboBox::Change()
{
}

void TCustomComboBox::clearItems()
{
    m_combo->clear();
}

void TCustomComboBox::addItem(const QString& text, const QPixmap& picture)
{
    // An entry added with a null picture carries no icon.
    if (picture.isNull())
        m_combo->addItem(text);
    else
        m_combo->addItem(QIcon(picture), text);
}

void TCustomComboBox::setItemText(int index, const QString& text)
{
    m_combo->setItemText(index, text);
}

void TCustomComboBox::setPictureSize(const QSize& size)
{
    m_combo->setIconSize(size);
}

void TCustomComboBox::accessibleNameChanged()
{
    // The popup view is named separately because a screen reader reaches it as its own window.
    m_combo->view()->setAccessibleName(QString::fromStdString(AccessibleName()));
}
