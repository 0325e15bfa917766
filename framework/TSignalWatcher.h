#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// The signals that end a session (SIGTERM, SIGHUP, SIGINT), taken into the
// event loop: the handler only writes the signal's number to a pipe, and the
// loop reads it on its own thread and tells of it. One watcher at a time.
class TSignalWatcher : public QObject {
    Q_OBJECT

public:
    TSignalWatcher();
    // Gives the signals their default handling back.
    ~TSignalWatcher() override;

    TSignalWatcher(const TSignalWatcher&) = delete;
    TSignalWatcher& operator=(const TSignalWatcher&) = delete;

    // Whether the handlers are in place; without a pipe they are not, and the
    // signals keep their default action.
    bool Watching() const { return m_notifier != nullptr; }

    // Ends the process as the signal's default action does, so that whoever
    // waits for it sees the signal as the cause.
    [[noreturn]] static void EndBy(int signal);

signals:
    void Received(int signal);

private:
    void readPipe();

    int m_readEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
