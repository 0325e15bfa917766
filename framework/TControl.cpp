/*
 * Implements the properties a layout sets on top of QWidget. Each setter returns early when the
 * value is unchanged and otherwise updates the Qt side. A widget given to hostWidget becomes the
 * focus proxy and the receiver of the accessible name and description. placeHostedWidget keeps it
 * inset by the frame width after every frame change and resize, and paintEvent draws the frame
 * lines in that inset.
 */
#include "framework/TControl.h"

#include <QPainter>

TControl::TControl(QWidget* parent)
    : QWidget(parent)
{
}

std::string TControl::Name() const
{
    return objectName().toStdString();
}

void TControl::SetName(const std::string& name)
{
    if (Name() == name)
        return;
    setObjectName(QString::fromStdString(name));
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    const QRect bounds(left, top, width, height);
    // Skipping an unchanged geometry spares Qt's move and resize events.
    if (geometry() == bounds)
        return;
    setGeometry(bounds);
}

void TControl::SetLeft(int left)
{
    // Each single-edge setter keeps the other three values from the current geometry.
    SetBounds(left, y(), width(), height());
}

void TControl::SetTop(int top)
{
    SetBounds(x(), top, width(), height());
}

void TControl::SetWidth(int width)
{
    SetBounds(x(), y(), width, height());
}

void TControl::SetHeight(int height)
{
    SetBounds(x(), y(), width(), height);
}

void TControl::SetVisible(bool visible) // NOLINT(bugprone-virtual-near-miss)
{
    // m_visible records what was asked for, which can differ from isVisible() while a parent is
    // hidden.
    if (m_visible == visible)
        return;
    m_visible = visible;
    setVisible(visible);
}

void TControl::SetHint(const std::string& hint)
{
    if (m_hint == hint)
        return;
    m_hint = hint;
    // The description goes to the hosted widget once there is one, otherwise to this control.
    accessibleWidget()->setAccessibleDescription(QString::fromStdString(hint));
}

void TControl::SetShowHint(bool showHint)
{
    if (m_showHint == showHint)
        return;
    m_showHint = showHint;
}

void TControl::SetTabOrder(int tabOrder)
{
    if (m_tabOrder == tabOrder)
        return;
    m_tabOrder = tabOrder;
}

void TControl::SetFrame(TFrame frame)
{
    if (m_frame == frame)
        return;
    m_frame = frame;
    // A new frame changes the inset, so the hosted widget is placed again before repainting.
    placeHostedWidget();
    update();
}

void TControl::SetAccessibleName(const std::string& name)
{
    if (m_accessibleName == name)
        return;
    m_accessibleName = name;
    accessibleWidget()->setAccessibleName(QString::fromStdString(name));
    // Subclasses hear of the change only after both the stored name and the widget's name are
    // updated.
    accessibleNameChanged();
}

void TControl::accessibleNameChanged()
{
}

void TControl::hostWidget(QWidget* widget)
{
    m_hosted = widget;
    setFocusProxy(widget);
    // A name and hint set before hosting are copied across, since the setters reached only this
    // control until then.
    widget->setAccessibleName(QString::fromStdString(m_accessibleName));
    widget->setAccessibleDescription(QString::fromStdString(m_hint));
    placeHostedWidget();
}

QWidget* TControl::accessibleWidget()
{
    return m_hosted != nullptr ? m_hosted : this;
}

int TControl::frameWidth() const
{
    switch (m_frame) {
    case TFrame::None:
        return 0;
    case TFrame::Flat1:
        return 1;
    case TFrame::Flat2:
        return 2;
    }
    // This is reached only for a value outside the three enumerators.
    return 0;
}

void TControl::placeHostedWidget()
{
    if (m_hosted == nullptr)
        return;
    const int edge = frameWidth();
    // With Flat2 on a 100 x 20 control, the hosted widget gets (2, 2) and 96 x 16.
    m_hosted->setGeometry(rect().adjusted(edge, edge, -edge, -edge));
}

void TControl::paintEvent(QPaintEvent* event)
{
    // The base paint runs first, so the frame lines end up on top.
    QWidget::paintEvent(event);
    if (m_frame == TFrame::None)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // Shrinking by one keeps the one-pixel outline inside the widget: columns 0 to 99 of a
    // 100-wide control.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (m_frame == TFrame::Flat2) {
        painter.setPen(palette().color(QPalette::Light));
        // The light line runs one pixel inside the shadow line.
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void TControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHostedWidget();
}
