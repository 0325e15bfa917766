#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Takes every message of Qt's log for as long as it lives, in order, as
// "warning: text" and the like, instead of letting it go out.
class MessageLog {
public:
    MessageLog() { s_previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog() { qInstallMessageHandler(s_previous); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList taken() const
    {
        const QMutexLocker lock(&s_mutex);
        return s_taken;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        static const char* const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
        const QMutexLocker lock(&s_mutex);
        s_taken.append(QString::fromLatin1(kinds[type]) + QStringLiteral(": ") + text);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_taken;
};
