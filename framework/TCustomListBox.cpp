/*
 * Shows the rows a subclass supplies in a QListView, through a model that only caches the row
 * count and a delegate that passes every paint back to the subclass's DrawItem. The subclass calls
 * rowsChanged after it changes its rows; that resets the model and rereads RowCount, and until
 * then the view keeps the old count. The selection lives in the view's selection model. Key
 * presses reach KeyDown through an event filter on the view before the view acts on them.
 */
#include "framework/TCustomListBox.h"

#include <QAbstractListModel>
#include <QAbstractItemDelegate>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

// The rows' count is taken from the control only when it says the rows have
// changed, so the view never asks a half-built control.
class TCustomListBox::Model : public QAbstractListModel {
public:
    explicit Model(TCustomListBox& box)
        : QAbstractListModel(&box)
        , m_box(box)
    {
    }

    void reset()
    {
        beginResetModel();
        // The count is read between begin and end, so attached views see the new rows only once
        // the reset is complete.
        m_count = m_box.RowCount();
        endResetModel();
    }

    // A flat list: any valid parent has no rows under it.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_count; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only display text is served, and a row at or past the cached count gets an empty
        // QVariant, so an outdated index never reaches RowText.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_count)
            return {};
        return m_box.RowText(index.row());
    }

private:
    TCustomListBox& m_box;
    // Starts at zero and the constructor does not reset, so the list is empty until the first
    // rowsChanged.
    int m_count = 0;
};

class TCustomListBox::Delegate : public QAbstractItemDelegate {
public:
    explicit Delegate(TCustomListBox& box)
        : QAbstractItemDelegate(&box)
        , m_box(box)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // save and restore keep any pen or font the subclass sets from carrying over into the
        // focus frame drawn afterwards.
        painter->save();
        painter->setFont(option.font);
        m_box.DrawItem(*painter, index.row(), option.rect, option.state.testFlag(QStyle::State_Selected));
        painter->restore();
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            QStyleOptionFocusRect focus;
            // Copies only the QStyleOption part of the item option, which carries the rect, state
            // and palette the focus frame needs.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(QPalette::Highlight);
            m_box.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, m_box.m_view);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Every row reports the same height, m_itemHeight; the width is just a minimum of 1.
        return QSize(1, m_box.m_itemHeight);
    }

private:
    TCustomListBox& m_box;
};

TCustomListBox::TCustomListBox(QWidget* parent)
    : TControl(parent)
    , m_view(new QListView(this))
    , m_model(new Model(*this))
{
    // Uniform sizes let the view take one row's size hint for all rows instead of asking each row.
    m_view->setUniformItemSizes(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setItemDelegate(new Delegate(*this));
    m_view->setModel(m_model);
    // Routes the view's key presses through eventFilter so that KeyDown sees them first.
    m_view->installEventFilter(this);
    connect(m_view, &QAbstractItemView::doubleClicked, this, [this] { DblClick(); });
    hostWidget(m_view);
}

TCustomListBox::~TCustomListBox() = default;

int TCustomListBox::Count() const
{
    // Uses the cached count rather than RowCount, so it always agrees with what the view shows.
    return m_model->rowCount(QModelIndex());
}

int TCustomListBox::ItemIndex() const
{
    const QModelIndex current = m_view->currentIndex();
    // A current row that is not selected, as after the selection is cleared, counts as none.
    if (!current.isValid() || !m_view->selectionModel()->isSelected(current))
        return -1;
    return current.row();
}

void TCustomListBox::SetItemIndex(int index)
{
    // Setting the row that is already selected returns here, so it is not scrolled back into view.
    if (index == ItemIndex())
        return;
    // Any out-of-range index, -1 included, clears the selection, so ItemIndex then reads -1.
    if (index < 0 || index >= Count()) {
        m_view->selectionModel()->clear();
        return;
    }
    const QModelIndex row = m_model->index(index);
    // ClearAndSelect makes the row current and the only selected one, both of which ItemIndex
    // checks.
    m_view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    m_view->scrollTo(row);
}

void TCustomListBox::SetItemHeight(int height)
{
    if (m_itemHeight == height)
        return;
    m_itemHeight = height;
    // The layout is redone so that the view asks the delegate for the new height.
    m_view->doItemsLayout();
    m_view->viewport()->update();
}

void TCustomListBox::DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const
{
    drawItemBackground(painter, rect, selected);
    // The text starts two pixels in from the row's left edge.
    drawItemText(painter, rect.adjusted(2, 0, 0, 0), RowText(index), selected);
}

void TCustomListBox::DblClick()
{
}

bool TCustomListBox::KeyDown(int)
{
    return false;
}

void TCustomListBox::rowsChanged()
{
    m_model->reset();
}

void TCustomListBox::drawItemBackground(QPainter& painter, const QRect& rect, bool selected) const
{
    if (selected)
        painter.fillRect(rect, m_view->palette().color(QPalette::Highlight));
}

void TCustomListBox::drawItemText(QPainter& painter, const QRect& rect, const QString& text, bool selected) const
{
    const QPalette& colours = m_view->palette();
    painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

bool TCustomListBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        // A true from KeyDown consumes the key, so the view does not move the selection for it,
        // while false passes the key on.
        if (KeyDown(static_cast<QKeyEvent*>(event)->key()))
            return true;
    }
    return TControl::eventFilter(watched, event);
}
