/*
 * Follows the pointer through the program's window objects and drives the hint window with two
 * single-shot timers: the show timer waits HintPause or HintShortPause, the hide timer takes the
 * hint down after HintHidePause. pointerAt takes up a new control and picks the state; showNow and
 * expire are where the timers end, and CancelHint sets everything back to Idle. m_control is a
 * QPointer, so a control deleted while its hint is pending reads as null, and hasHint then turns
 * it down.
 */
#include "framework/THintManager.h"

#include "framework/TControl.h"
#include "framework/THintWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

namespace {

// The control under a point of one of the program's windows, if any.
TControl* controlAt(QObject* window, const QPoint& pointer)
{
    // The event comes to a QWindow, so the top-level widget that owns that window handle is found
    // first.
    QWidget* top = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window) {
            top = widget;
            break;
        }
    }
    if (top == nullptr)
        return nullptr;
    QWidget* under = top->childAt(top->mapFromGlobal(pointer));
    // childAt gives the deepest widget, which may be a part inside a control; climbing its parents
    // finds the nearest TControl, stopping at the top-level widget.
    while (under != nullptr && under != top) {
        if (auto* control = qobject_cast<TControl*>(under))
            return control;
        under = under->parentWidget();
    }
    return nullptr;
}

} // namespace

THintManager::THintManager()
    : m_window(std::make_unique<THintWindow>())
{
    m_showTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &THintManager::showNow);
    connect(&m_hideTimer, &QTimer::timeout, this, &THintManager::expire);
}

THintManager::~THintManager() = default;

void THintManager::SetShowHint(bool showHint)
{
    if (m_showHint == showHint)
        return;
    m_showHint = showHint;
    if (!m_showHint)
        CancelHint();
}

void THintManager::CancelHint()
{
    m_showTimer.stop();
    m_hideTimer.stop();
    m_window->ReleaseHint();
    m_control = nullptr;
    m_state = State::Idle;
}

// Checked again when the show timer fires, since the hint or the application's state may have
// changed while it waited.
bool THintManager::hasHint(const TControl* control) const
{
    return m_showHint && control != nullptr && control->ShowHint() && !control->Hint().empty()
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool THintManager::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // Every move reaches the window object, whichever widget tracks it.
        if (watched->isWindowType()) {
            const auto* move = static_cast<QMouseEvent*>(event);
            pointerMoved(watched, move->globalPosition().toPoint(), move->buttons() != Qt::NoButton);
        }
        break;
    case QEvent::Leave:
        if (watched->isWindowType())
            pointerAt(nullptr);
        break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationDeactivate:
        if (m_state != State::Idle)
            CancelHint();
        break;
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive && m_state != State::Idle)
            CancelHint();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void THintManager::pointerMoved(QObject* window, const QPoint& pointer, bool buttonsHeld)
{
    m_pointer = pointer;
    if (buttonsHeld) {
        if (m_state != State::Idle)
            CancelHint();
        return;
    }
    pointerAt(controlAt(window, pointer));
}

void THintManager::pointerAt(TControl* control)
{
    // On the same control the running timers go on; in Expired this also keeps the hint down until
    // the pointer reaches another control.
    if (control == m_control && m_state != State::Idle)
        return;
    // Read before the state changes: it alone decides whether the shorter pause applies.
    const bool cameFromShowing = m_state == State::Showing;
    m_showTimer.stop();
    m_hideTimer.stop();
    m_control = control;
    if (!hasHint(control)) {
        m_window->ReleaseHint();
        m_control = nullptr;
        m_state = State::Idle;
        return;
    }
    const int pause = cameFromShowing ? m_hintShortPause : m_hintPause;
    // A pause of zero or less shows at once; with the default HintShortPause of 0, moving from one
    // showing hint to another control swaps the hint straight away.
    if (pause <= 0) {
        showNow();
        return;
    }
    // The previous control's hint is taken down while the new one waits.
    m_window->ReleaseHint();
    m_state = State::Waiting;
    m_showTimer.start(pause);
}

void THintManager::showNow()
{
    if (!hasHint(m_control)) {
        CancelHint();
        return;
    }
    m_window->ActivateHint(m_pointer, QString::fromStdString(m_control->Hint()), m_control);
    m_state = State::Showing;
    m_hideTimer.start(m_hintHidePause);
}

void THintManager::expire()
{
    m_window->ReleaseHint();
    // m_control is kept, so pointerAt's early return holds the hint down while the pointer stays
    // on that control.
    m_state = State::Expired;
}
