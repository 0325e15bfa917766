#pragma once

#include <QList>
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

    // A button of the notification: its key, as ActionInvoked gives it back, and its label.
    struct Action {
        QString key;
        QString label;
    };

    // How much the notification asks for the person's attention: a normal
    // one goes away after the service's time, a critical one stays until
    // the person dismisses it.
    enum class Urgency { Low, Normal, Critical };

    // Shows summary and body, both plain text, with actions where the
    // service offers them (until it has said, it is taken to).
    void Show(const QString& summary, const QString& body, const QList<Action>& actions = {},
              Urgency urgency = Urgency::Normal);

signals:
    // The person chose the action with key on the notification shown last.
    void ActionInvoked(const QString& key);

private slots:
    void onActionInvoked(uint id, const QString& key);

private:
    void askCapabilities();
    void listenForActions();

    QString m_appName;
    QString m_icon;
    QString m_desktopEntry;
    // The id the service gave the last notification, 0 before it has answered.
    uint m_id = 0;
    // Whether the service reads the body as markup; assumed until it says.
    bool m_bodyMarkup = true;
    // Whether the service shows actions; assumed until it says.
    bool m_actions = true;
    bool m_listening = false;
    bool m_askedCapabilities = false;
};
