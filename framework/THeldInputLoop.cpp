#include "framework/THeldInputLoop.h"

#include <QApplication>
#include <QCursor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace {

QEvent::Type quitEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool isWindow(const QObject* receiver)
{
    return receiver->isWindowType() || (receiver->isWidgetType() && static_cast<const QWidget*>(receiver)->isWindow());
}

// What the user gives a window, whether it comes from the window system or by
// another road, such as an input method or events sent straight to a widget.
// The loop does not leave it to Qt to keep the window system's input back:
// it has to see Esc and the close request as they come.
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
        return isWindow(receiver);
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
    m_grace.setSingleShot(true);
    m_grace.setInterval(StopGrace);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        m_graceOver = true;
        m_loop.quit();
    });
}

THeldInputLoop::~THeldInputLoop()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

void THeldInputLoop::Exec()
{
    if (m_quit.load(std::memory_order_acquire) || m_graceOver)
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    QCoreApplication::instance()->installEventFilter(this);
    m_outer = s_active.load(std::memory_order_relaxed);
    s_active.store(this, std::memory_order_release);
    m_clock.start();
    m_ticker.start();

    m_loop.exec();

    m_ticker.stop();
    m_grace.stop();
    s_active.store(m_outer, std::memory_order_release);
    m_outer = nullptr;
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_progressShown)
        m_launcher.HideProgress();
    QGuiApplication::restoreOverrideCursor();
    deliverHeld();
    emit Finished();
}

void THeldInputLoop::Quit()
{
    m_quit.store(true, std::memory_order_release);
    // An event of our own rather than a queued call: it is checked by the
    // compiler, cannot fail, and carries no object from this thread to the
    // loop's but the event itself, which Qt hands over.
    QCoreApplication::postEvent(this, new QEvent(quitEventType()));
}

bool THeldInputLoop::event(QEvent* event)
{
    if (event->type() != quitEventType())
        return QObject::event(event);
    m_loop.quit();
    return true;
}

THeldInputLoop* THeldInputLoop::Taker()
{
    THeldInputLoop* loop = this;
    while (!loop->m_onStop && loop->m_outer != nullptr)
        loop = loop->m_outer;
    return loop;
}

void THeldInputLoop::RequestStop()
{
    if (THeldInputLoop* taker = Taker(); taker != this) {
        taker->RequestStop();
        return;
    }
    if (m_stopRequested)
        return;
    m_stopRequested = true;
    m_held.clear();
    if (!m_onStop)
        return;
    m_grace.start();
    m_onStop();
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
    if (isUserInput(watched, event->type()))
        return holdOrStop(watched, event);
    return QObject::eventFilter(watched, event);
}

// Holds the input, or takes it as the request to stop. Once a stop is asked
// for, input is dropped but for one close request, which is kept so that the
// window closes after the loop.
bool THeldInputLoop::holdOrStop(QObject* watched, QEvent* event)
{
    if (THeldInputLoop* taker = Taker(); taker != this)
        return taker->holdOrStop(watched, event);
    const bool escape = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    const bool close = event->type() == QEvent::Close;
    if (escape || close)
        RequestStop();
    if (close && (m_held.empty() || m_held.back().event->type() != QEvent::Close))
        m_held.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    else if (!m_stopRequested)
        m_held.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    // A close request that is turned down here would be taken as refused.
    if (close)
        event->accept();
    return true;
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
