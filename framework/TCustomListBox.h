#pragma once

#include "framework/TControl.h"

#include <QString>

class QListView;
class QPainter;
class QRect;

// A list box whose rows come from the subclass: it says how many there are
// and draws each one, all of the same height. Nothing is made per row until
// the row is painted, so a list of a hundred thousand rows costs no more to
// show than its visible part.
class TCustomListBox : public TControl {
    Q_OBJECT

public:
    explicit TCustomListBox(QWidget* parent = nullptr);
    ~TCustomListBox() override;

    int Count() const;

    // The selected row, -1 when none is.
    int ItemIndex() const;
    void SetItemIndex(int index);

    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int height);

protected:
    virtual int RowCount() const = 0;
    // The text that typing a row's first letters finds.
    virtual QString RowText(int index) const = 0;
    // Draws one row; the default fills the selection and writes RowText.
    virtual void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const;
    // A row was double-clicked; the row is selected by then.
    virtual void DblClick();
    // A key went down in the list; true when the subclass used it.
    virtual bool KeyDown(int key);

    // Shows the rows anew after the subclass has rebuilt them.
    void rowsChanged();
    // The selection background and the text of a row, as the default draws them.
    void drawItemBackground(QPainter& painter, const QRect& rect, bool selected) const;
    void drawItemText(QPainter& painter, const QRect& rect, const QString& text, bool selected) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Model;
    class Delegate;

    QListView* m_view = nullptr;
    Model* m_model = nullptr;
    int m_itemHeight = 16;
};
