/*
 * Draws a one-line caption in the label's font and window-text colour, aligned top-left. While
 * AutoSize is on, the bounds are recomputed from the caption and font whenever the caption, the
 * AutoSize flag or the font changes, and once more when the layout has been read.
 */
#include "framework/TLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

TLabel::TLabel(QWidget* parent)
    : TControl(parent)
{
    // With the default AutoSize and an empty caption, this makes the label 0 wide and one font
    // line high.
    adjustBounds();
}

void TLabel::SetCaption(const std::string& caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    adjustBounds();
    update();
}

void TLabel::SetAutoSize(bool autoSize)
{
    if (m_autoSize == autoSize)
        return;
    m_autoSize = autoSize;
    adjustBounds();
    update();
}

void TLabel::SetFocusControl(TControl* control)
{
    if (m_focusControl == control)
        return;
    m_focusControl = control;
}

void TLabel::Loaded()
{
    adjustBounds();
}

void TLabel::adjustBounds()
{
    // With AutoSize off, the size stays as last set.
    if (!m_autoSize)
        return;
    const QFontMetrics metrics(font());
    // The width is the advance of the whole caption on one line, not its ink bounds.
    SetBounds(Left(), Top(), metrics.horizontalAdvance(QString::fromStdString(m_caption)), metrics.height());
}

void TLabel::paintEvent(QPaintEvent* event)
{
    TControl::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(m_caption));
}

void TLabel::changeEvent(QEvent* event)
{
    TControl::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        adjustBounds();
}
