#include "framework/TWindowSystem.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QVariant>
#include <QWidget>

namespace {

constexpr Qt::WindowStates resizingStates = Qt::WindowMaximized | Qt::WindowFullScreen;
// The window's dynamic property that counts how often it was mapped anew.
constexpr const char* remapsProperty = "TWindowSystemRemaps";

// Watches one window's state changes; it lives as the window's child.
class NormalStateKeeper : public QObject {
public:
    explicit NormalStateKeeper(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::WindowStateChange)
            restore();
        return QObject::eventFilter(watched, event);
    }

private:
    void restore()
    {
        if (!(m_window->windowState() & resizingStates) || m_window->minimumSize() != m_window->maximumSize())
            return;
        const Qt::WindowStates normal = m_window->windowState() & ~resizingStates;
        if (!TWindowSystem::IsWayland()) {
            m_window->setWindowState(normal);
            return;
        }
        // The state arrives here after Qt has acknowledged the compositor's
        // configuration and before the window draws again. A compositor that
        // has configured a maximized window ends the connection when the
        // next frame has any other size, and does not always configure the
        // window again when asked to leave full screen. Mapping the window
        // anew in the normal state leaves neither to chance.
        m_window->setProperty(remapsProperty, TWindowSystem::Remaps(m_window) + 1);
        m_window->hide();
        m_window->setWindowState(normal);
        m_window->show();
    }

    QWidget* m_window;
};

} // namespace

QString TWindowSystem::PlatformFor(const Session& session)
{
    if (session.platformVariable || session.platformOption || !session.xDisplay)
        return {};
    return session.waylandDisplay ? QStringLiteral("xcb;wayland") : QStringLiteral("xcb");
}

bool TWindowSystem::IsWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void TWindowSystem::KeepNormalState(QWidget* window)
{
    new NormalStateKeeper(window);
}

int TWindowSystem::Remaps(const QWidget* window)
{
    return window->property(remapsProperty).toInt();
}
