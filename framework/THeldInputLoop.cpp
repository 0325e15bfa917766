#include "framework/THeldInputLoop.h"

#include <QApplication>
#include <QCursor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// What the user gives a window. Qt's own ExcludeUserInputEvents keeps most of
// it back at the window-system level already (the X11 mouse, keys, wheel and
// WM_DELETE_WINDOW); these are held too when they arrive by another road,
// such as an input method or events sent straight to a widget.
bool isUserInput(const QObject* receiver, QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    case QEvent::Close:
        // The close request reaches the window; a widget inside is only ever
        // closed by the program itself.
        return receiver->isWindowType()
            || (receiver->isWidgetType() && static_cast<const QWidget*>(receiver)->isWindow());
    default:
        return false;
    }
}

// A drop cannot wait: its source stops waiting for an answer long before a
// run ends. So drags are turned away while the loop runs.
bool isDrag(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

} // namespace

THeldInputLoop::THeldInputLoop()
{
    m_ticker.setInterval(ProgressInterval);
    connect(&m_ticker, &QTimer::timeout, this, &THeldInputLoop::tick);
}

THeldInputLoop::~THeldInputLoop()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

void THeldInputLoop::Exec()
{
    if (m_quit.load(std::memory_order_acquire))
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    QCoreApplication::instance()->installEventFilter(this);
    m_clock.start();
    m_ticker.start();

    s_holding.fetch_add(1, std::memory_order_acq_rel);
    m_loop.exec(QEventLoop::ExcludeUserInputEvents);
    s_holding.fetch_sub(1, std::memory_order_acq_rel);

    m_ticker.stop();
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_progressShown)
        m_launcher.HideProgress();
    QGuiApplication::restoreOverrideCursor();
    deliverHeld();
}

void THeldInputLoop::Quit()
{
    m_quit.store(true, std::memory_order_release);
    // By name rather than with a functor: the call then carries no object of
    // ours from this thread to the loop's.
    QMetaObject::invokeMethod(this, "quitLoop", Qt::QueuedConnection);
}

void THeldInputLoop::quitLoop()
{
    m_loop.quit();
}

void THeldInputLoop::tick()
{
    if (m_quit.load(std::memory_order_acquire)) {
        m_loop.quit();
        return;
    }
    if (!m_progress || m_clock.elapsed() < ProgressDelay)
        return;
    const double fraction = m_progress();
    if (m_progressShown && fraction == m_progressSent)
        return;
    m_launcher.SetProgress(fraction);
    m_progressShown = true;
    m_progressSent = fraction;
}

bool THeldInputLoop::eventFilter(QObject* watched, QEvent* event)
{
    if (isDrag(event->type())) {
        event->ignore();
        return true;
    }
    if (isUserInput(watched, event->type())) {
        m_held.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Posted, not sent: they reach their receivers from the program's own event
// loop, after the work's caller has finished what it does after the loop.
void THeldInputLoop::deliverHeld()
{
    for (HeldEvent& held : m_held) {
        if (held.receiver != nullptr)
            QCoreApplication::postEvent(held.receiver, held.event.release());
    }
    m_held.clear();
}
