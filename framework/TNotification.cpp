/*
 * Sends desktop notifications as D-Bus calls to the freedesktop notification service. The first
 * Show starts a single GetCapabilities query whose late answer sets the markup and action flags
 * used by later calls. Each Notify reply's id is stored and passed as the replaces id of the next
 * Notify. The ActionInvoked signal is subscribed to once, the first time actions are sent, and its
 * notices are filtered by the stored id.
 */
#include "framework/TNotification.h"

#include "framework/TLauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// The same name serves as the bus name and as the interface of every call and signal below.
constexpr QLatin1String notificationService("org.freedesktop.Notifications");
constexpr QLatin1String notificationPath("/org/freedesktop/Notifications");

// A file name may hold "<" or "&"; a service that reads markup must show it as typed.
QString escaped(const QString& text)
{
    QString result;
    result.reserve(text.size());
    // Only these three characters are replaced: "a<b&c" becomes "a&lt;b&amp;c".
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            result += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            result += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            result += QStringLiteral("&gt;");
        else
            result += c;
    }
    return result;
}

} // namespace

TNotification::TNotification(QString appName, QString icon, QString desktopEntry)
    : m_appName(std::move(appName))
    , m_icon(std::move(icon))
    , m_desktopEntry(std::move(desktopEntry))
{
}

void TNotification::Show(const QString& summary, const QString& body, const QList<Action>& actions, Urgency urgency)
{
    // Without an announced session bus or a connected bus, Show does nothing at all, not even the
    // capability query.
    if (!TLauncherEntry::SessionBusAnnounced())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The answer comes later, so the first Show still uses the assumed flags.
    askCapabilities();
    QStringList actionList;
    // Notify takes actions as one flat list of key and label pairs: {"open", "Open"} becomes
    // ["open", "Open"].
    if (m_actions) {
        for (const Action& action : actions)
            actionList << action.key << action.label;
    }
    // The signal subscription is made only once some notification has actions to offer.
    if (!actionList.isEmpty())
        listenForActions();
    QDBusMessage notify = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationService,
                                                         QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    // The enum's order gives the byte: Low 0, Normal 1, Critical 2.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
    // A critical notification never expires by itself; the others as the service sees fit.
    const int expireTimeout = urgency == Urgency::Critical ? 0 : -1;
    // The arguments follow Notify's order; m_id is the replaces id, and 0 before the first answer
    // asks for a new notification.
    notify << m_appName << m_id << m_icon << summary << (m_bodyMarkup ? escaped(body) : body) << actionList << hints
           << expireTimeout;
    // The watcher is this object's child, so it goes if this object ends before the reply arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<uint> reply = *call;
        // An error reply keeps the old id, so the next Show replaces the notification that was
        // last acknowledged.
        if (reply.isValid())
            m_id = reply.value();
        call->deleteLater();
    });
}

void TNotification::askCapabilities()
{
    if (m_askedCapabilities)
        return;
    // Set before the call so that Shows made while the query is pending do not ask again; a failed
    // query is never repeated and the assumed flags stay.
    m_askedCapabilities = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationService,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isValid()) {
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
            m_actions = reply.value().contains(QStringLiteral("actions"));
        }
        call->deleteLater();
    });
}

// The service tells every client of every action chosen; only this
// program's last notification is taken.
void TNotification::listenForActions()
{
    if (m_listening)
        return;
    // Holds the result of connect, so a failed subscription is tried again on the next Show that
    // has actions.
    m_listening = QDBusConnection::sessionBus().connect(notificationService, notificationPath, notificationService,
                                                        QStringLiteral("ActionInvoked"), this,
                                                        SLOT(onActionInvoked(uint, QString)));
}

void TNotification::onActionInvoked(uint id, const QString& key)
{
    // An id of 0 means no reply has come yet, so every notice is dropped until Notify has
    // answered.
    if (id == 0 || id != m_id)
        return;
    emit ActionInvoked(key);
}
