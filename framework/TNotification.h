#pragma once

#include <QObject>
#include <QString>

// A desktop notification of the program's own, through the freedesktop
// notification service on the session bus. Each one shown replaces the one
// shown before. Every call is asynchronous: without a bus or a service, or
// with a service that answers late, wrongly or never, nothing waits and
// nothing else changes.
class TNotification : public QObject {
    Q_OBJECT

public:
    // appName and icon (a theme icon's name) as the service shows them;
    // desktopEntry names the program's desktop entry, without ".desktop".
    TNotification(QString appName, QString icon, QString desktopEntry);

    // Shows summary and body, both plain text.
    void Show(const QString& summary, const QString& body);

private:
    void askCapabilities();

    QString m_appName;
    QString m_icon;
    QString m_desktopEntry;
    // The id the service gave the last notification, 0 before it has answered.
    uint m_id = 0;
    // Whether the service reads the body as markup; assumed until it says.
    bool m_bodyMarkup = true;
    bool m_askedCapabilities = false;
};
