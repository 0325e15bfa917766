#include "framework/TForm.h"

#include "framework/TControl.h"
#include "framework/TDispatch.h"
#include "framework/TLayoutReader.h"
#include "framework/TWindowSystem.h"
#include "framework/WindowFont.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QPalette>
#include <QScreen>

#include <algorithm>

namespace {

// Where a frame goes to be inside area, moved as little as it can be. Along
// an axis where the frame is longer than the area, it starts where the area
// does, so that its caption and left edge stay reachable.
QPoint placeInside(const QRect& frame, const QRect& area)
{
    const auto along = [](int start, int length, int areaStart, int areaLength) {
        if (length >= areaLength)
            return areaStart;
        return std::clamp(start, areaStart, areaStart + areaLength - length);
    };
    return {along(frame.x(), frame.width(), area.x(), area.width()),
            along(frame.y(), frame.height(), area.y(), area.height())};
}

} // namespace

TForm::TForm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setFont(WindowFont::face());
    setAutoFillBackground(true);
    // The dialog frame's fixed size leaves no room for a maximized or
    // full-screen window, whatever the window system offers or imposes.
    TWindowSystem::KeepNormalState(this);
}

TForm::~TForm() = default;

QString TForm::LayoutResource() const
{
    return QStringLiteral(":/layouts/") + QString::fromLatin1(metaObject()->className()) + QStringLiteral(".layout");
}

void TForm::Create()
{
    TLayoutReader::ReadFromFile(this, LayoutResource());
    // Qt's own focus chain follows the tab order too, so that anything Qt
    // moves by itself agrees with Tab.
    const std::vector<QWidget*> targets = tabTargets();
    for (std::size_t i = 1; i < targets.size(); ++i)
        QWidget::setTabOrder(targets[i - 1], targets[i]);
    Loaded();
    TDispatch::Run([this] {
        if (m_onCreate)
            m_onCreate(this);
    });
    m_stage = Stage::Placing;
    if (m_visible) {
        keepInsideWorkArea();
        show();
    }
}

// Before the window manager has framed the window its frame is the bare
// window; once the frame is known the window is placed for the last time.
void TForm::keepInsideWorkArea()
{
    // A Wayland compositor places windows itself; a position asked for there
    // only shifts where Qt believes the window is, and its hints with it.
    if (TWindowSystem::IsWayland()) {
        m_stage = Stage::Created;
        return;
    }
    const QRect frame = frameGeometry();
    if (frame != geometry())
        m_stage = Stage::Created;
    const QScreen* where = QGuiApplication::screenAt(frame.topLeft());
    if (where == nullptr)
        where = screen();
    if (where == nullptr)
        return;
    const QPoint inside = placeInside(frame, where->availableGeometry());
    if (inside != frame.topLeft())
        move(inside);
}

void TForm::Loaded()
{
}

void TForm::SetLeft(int left)
{
    if (x() == left)
        return;
    move(left, y());
}

void TForm::SetTop(int top)
{
    if (y() == top)
        return;
    move(x(), top);
}

void TForm::SetClientWidth(int clientWidth)
{
    if (width() == clientWidth)
        return;
    applyClientSize(clientWidth, height());
}

void TForm::SetClientHeight(int clientHeight)
{
    if (height() == clientHeight)
        return;
    applyClientSize(width(), clientHeight);
}

void TForm::applyClientSize(int clientWidth, int clientHeight)
{
    switch (m_borderStyle) {
    case bsSizeable:
        resize(clientWidth, clientHeight);
        break;
    case bsDialog:
        setFixedSize(clientWidth, clientHeight);
        break;
    }
}

void TForm::SetCaption(const std::string& caption)
{
    const QString title = QString::fromStdString(caption);
    if (windowTitle() == title)
        return;
    setWindowTitle(title);
}

void TForm::SetBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TForm::SetBorderStyle(TFormBorderStyle borderStyle)
{
    if (m_borderStyle == borderStyle)
        return;
    m_borderStyle = borderStyle;
    applyBorderStyle();
}

void TForm::applyBorderStyle()
{
    const bool wasVisible = isVisible();
    switch (m_borderStyle) {
    case bsSizeable:
        setWindowFlags(Qt::Window);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        break;
    case bsDialog:
        // A plain top-level window rather than a Qt::Dialog: a dialog with no
        // parent is made transient for the whole program on X11, and task bars
        // then leave it out.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
        break;
    }
    if (wasVisible)
        show();
}

void TForm::SetColor(TColor color)
{
    if (m_color == color)
        return;
    m_color = color;
    QPalette colours = palette();
    switch (m_color) {
    case clBtnFace:
        colours.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
        break;
    case clGradientInactiveCaption:
        colours.setColor(QPalette::Window, QColor(215, 228, 242));
        break;
    }
    setPalette(colours);
    update();
}

void TForm::SetVisible(bool visible) // NOLINT(bugprone-virtual-near-miss)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    if (m_stage != Stage::Reading)
        setVisible(visible);
}

void TForm::SetDoubleBuffered(bool doubleBuffered)
{
    if (m_doubleBuffered == doubleBuffered)
        return;
    m_doubleBuffered = doubleBuffered;
}

TControl* TForm::findControl(const std::string& name) const
{
    return findChild<TControl*>(QString::fromStdString(name));
}

// The widgets that take the focus for the controls with a tab place, in tab order.
std::vector<QWidget*> TForm::tabTargets() const
{
    std::vector<TControl*> controls;
    for (TControl* control : findChildren<TControl*>()) {
        if (control->TabOrder() >= 0)
            controls.push_back(control);
    }
    std::stable_sort(controls.begin(), controls.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    std::vector<QWidget*> targets;
    for (TControl* control : controls) {
        QWidget* target = control->focusProxy() != nullptr ? control->focusProxy() : control;
        if (target->focusPolicy() & Qt::TabFocus)
            targets.push_back(target);
    }
    return targets;
}

bool TForm::focusNextPrevChild(bool next)
{
    std::vector<QWidget*> targets = tabTargets();
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [](const QWidget* target) { return !target->isVisible() || !target->isEnabled(); }),
                  targets.end());
    if (targets.empty())
        return QWidget::focusNextPrevChild(next);
    const QWidget* focus = focusWidget();
    const auto current = std::find_if(targets.begin(), targets.end(), [focus](const QWidget* target) {
        return focus != nullptr && (target == focus || target->isAncestorOf(focus));
    });
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(targets.size());
    std::ptrdiff_t index = 0;
    if (current == targets.end())
        index = next ? 0 : count - 1;
    else
        index = ((current - targets.begin()) + (next ? 1 : count - 1)) % count;
    targets[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool TForm::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (m_stage == Stage::Placing && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Show))
        keepInsideWorkArea();
    if (event->type() == QEvent::WindowActivate && focusWidget() == nullptr) {
        const std::vector<QWidget*> targets = tabTargets();
        const auto first = std::find_if(targets.begin(), targets.end(), [](const QWidget* target) {
            return target->isVisible() && target->isEnabled();
        });
        if (first != targets.end())
            (*first)->setFocus(Qt::OtherFocusReason);
    }
    return handled;
}

void TForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit Closed();
}
