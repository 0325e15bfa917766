#pragma once

#include <QString>

// The program's entry on the task bars and docks that follow the launcher-entry
// convention (com.canonical.Unity.LauncherEntry): a progress bar over the
// program's icon, set by a signal on the session bus. Without a session bus
// nothing is sent and nothing waits.
class TLauncherEntry {
public:
    // desktopFile names the program's desktop entry, as its application URI carries it.
    explicit TLauncherEntry(const QString& desktopFile = QStringLiteral("tarvek.desktop"));

    // "application://" and the desktop entry's name.
    const QString& AppUri() const { return m_appUri; }
    // The object path the signals come from, made from the URI.
    const QString& ObjectPath() const { return m_objectPath; }

    // Shows the bar filled to fraction (0 to 1; clamped).
    void SetProgress(double fraction);
    void HideProgress();

    // Whether the environment names a session bus to send to.
    static bool SessionBusAnnounced();

private:
    void send(double fraction, bool visible);

    QString m_appUri;
    QString m_objectPath;
};
