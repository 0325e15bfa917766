#include "framework/TLauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>

namespace {

// Docks listen to the interface whatever the path; the path only has to be
// one of the program's own, the same in every run, so it is made from the URI.
QString objectPathFor(const QString& appUri)
{
    std::uint32_t hash = 5381;
    for (const char byte : appUri.toUtf8())
        hash = hash * 33u + static_cast<unsigned char>(byte);
    return QStringLiteral("/com/canonical/unity/launcherentry/") + QString::number(hash);
}

} // namespace

TLauncherEntry::TLauncherEntry(const QString& desktopFile)
    : m_appUri(QStringLiteral("application://") + desktopFile)
    , m_objectPath(objectPathFor(m_appUri))
{
}

void TLauncherEntry::SetProgress(double fraction)
{
    send(std::clamp(fraction, 0.0, 1.0), true);
}

void TLauncherEntry::HideProgress()
{
    send(1.0, false);
}

// Only an address in the environment or the per-user bus socket counts: the
// library's fallback would otherwise try to launch a bus of its own.
bool TLauncherEntry::SessionBusAnnounced()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

void TLauncherEntry::send(double fraction, bool visible)
{
    if (!SessionBusAnnounced())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(m_objectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction);
    properties.insert(QStringLiteral("progress-visible"), visible);
    update << m_appUri << properties;
    bus.send(update);
}
