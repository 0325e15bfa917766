/*
 * Shows a hint as a tooltip-style window. ActivateHint measures the text with the window's font,
 * picks an area to keep it inside, places it below the pointer and shows it. paintEvent draws the
 * stored text with the same padding and wrap flags, so the drawn text fits the measured box;
 * ReleaseHint only hides the window.
 */
#include "framework/THintWindow.h"

#include "framework/TWindowSystem.h"
#include "framework/WindowFont.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <algorithm>

namespace {

constexpr int paddingX = 3;
constexpr int paddingY = 2;
constexpr Qt::TextFlag wrapFlags = Qt::TextWordWrap;

} // namespace

THintWindow::THintWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setPalette(QToolTip::palette());
    setFont(WindowFont::face());
}

THintWindow::~THintWindow() = default;

void THintWindow::ActivateHint(const QPoint& pointer, const QString& text, const QWidget* owner)
{
    m_text = text;
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, a large area lets the placement go ahead unchecked.
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1 << 16, 1 << 16);

    const QFontMetrics metrics(font());
    // The wrap width is the screen width less the padding, so the text wraps only where it is
    // wider than the screen.
    const int widest = area.width() - 2 * paddingX;
    const QRect textBox = metrics.boundingRect(QRect(0, 0, widest, 1 << 16), Qt::AlignLeft | wrapFlags, m_text);
    // A text box of 100 by 15 gives a window of 106 by 19; the width never exceeds the area's
    // width.
    const QSize size(std::min(textBox.width() + 2 * paddingX, area.width()), textBox.height() + 2 * paddingY);

    // Qt places a Wayland popup relative to its parent window, and the
    // compositor keeps that window on the screen, so the window's frame is
    // the one area known to be visible.
    QRect bounds = area;
    if (owner != nullptr && TWindowSystem::IsWayland()) {
        // create makes the native window exist before its transient parent is set.
        create();
        QWindow* parent = owner->window()->windowHandle();
        if (windowHandle()->transientParent() != parent)
            windowHandle()->setTransientParent(parent);
        bounds = owner->window()->frameGeometry();
    }

    QPoint place(pointer.x(), pointer.y() + PointerMargin);
    // QRect's right is inclusive, hence the +1: with bounds 0 to 1919, a width of 106 and the
    // pointer at x 1900, 2006 passes 1920, so x becomes 1814.
    if (place.x() + size.width() > bounds.right() + 1)
        place.setX(bounds.right() + 1 - size.width());
    place.setX(std::max(place.x(), bounds.left()));
    // The hint moves to just above the pointer instead of only as far up as needed; its bottom
    // edge then sits at the pointer's y.
    if (place.y() + size.height() > bounds.bottom() + 1)
        place.setY(pointer.y() - size.height());
    place.setY(std::max(place.y(), bounds.top()));

    setGeometry(QRect(place, size));
    update();
    show();
}

void THintWindow::ReleaseHint()
{
    hide();
}

void THintWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::ToolTipText));
    // The rectangle is shrunk by one, since a one-pixel pen draws one pixel past its width and
    // height.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawText(rect().adjusted(paddingX, paddingY, -paddingX, -paddingY), Qt::AlignLeft | wrapFlags, m_text);
}
