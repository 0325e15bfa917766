#pragma once

#include "framework/TLauncherEntry.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QEvent;

// Keeps the program's windows alive while work goes on on another thread:
// they repaint, their timers run and the window manager's messages (ping,
// sync request) are answered, but the user's input (mouse, keys, wheel, the
// close request) waits and reaches the windows after the loop, in the order
// given. A busy pointer shows over the windows meanwhile, and the work's
// progress on the program's launcher entry once the loop has lasted half a
// second, at most ten times a second.
//
// Esc and a close request ask the work to stop instead: the input held so far
// and any that follows are dropped, and the loop goes on until the work ends,
// or, where there is a stop handler, for StopGrace at most: work that has
// not ended by then (a call on a disk that does not answer) is the caller's
// to give up on. A close request is then delivered after the loop, so the
// window closes.
//
// A loop run inside another one (a slow folder call during a copy run) that
// has no stop handler of its own passes Esc, the close request, a stop
// request and the input it would hold to the loop around it, so that the
// outer work stops and the input keeps its order as if there were no inner
// loop.
class THeldInputLoop : public QObject {
    Q_OBJECT

public:
    THeldInputLoop();
    ~THeldInputLoop() override;

    // Asked on this thread for the work's progress, 0 to 1.
    void SetProgress(std::function<double()> progress) { m_progress = std::move(progress); }
    // Called on this thread, once, when the work is asked to stop.
    void SetOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }

    // Runs until Quit, or until StopGrace after a stop request when there is
    // a stop handler; returns at once when Quit came first.
    void Exec();
    // Ends Exec. Safe from any thread.
    void Quit();

    // Asks the work to stop, as Esc does: drops the held input and calls the
    // stop handler; a loop that passes the stop on passes this on too. On
    // this thread only.
    void RequestStop();
    bool StopRequested() const { return m_stopRequested; }

    // The loop that takes this one's Esc, close request and input: itself
    // when it has a stop handler or runs inside no other loop, else the one
    // that the loop around it passes them to.
    THeldInputLoop* Taker();
    bool HasStopHandler() const { return static_cast<bool>(m_onStop); }

    // The innermost loop whose Exec is running, or nullptr; on this thread.
    static THeldInputLoop* Active() { return s_active.load(std::memory_order_acquire); }

    // Whether the Exec of any loop is running, so the user's input is held;
    // safe from any thread.
    static bool Holding() { return Active() != nullptr; }

    // The time before progress shows, and between two updates of it.
    static constexpr int ProgressDelay = 500;
    static constexpr int ProgressInterval = 100;
    // How long a loop with a stop handler goes on after a stop request when
    // the work has not ended, in milliseconds: the window is back well
    // within half a second of Esc.
    static constexpr int StopGrace = 150;

signals:
    // Exec is over and the held input has been posted.
    void Finished();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldEvent {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void tick();
    void deliverHeld();
    bool holdOrStop(QObject* watched, QEvent* event);

    QEventLoop m_loop;
    std::atomic<bool> m_quit{false};
    std::function<double()> m_progress;
    QTimer m_ticker;
    QTimer m_grace;
    bool m_graceOver = false;
    QElapsedTimer m_clock;
    TLauncherEntry m_launcher;
    bool m_progressShown = false;
    double m_progressSent = -1.0;
    std::vector<HeldEvent> m_held;
    std::function<void()> m_onStop;
    bool m_stopRequested = false;
    THeldInputLoop* m_outer = nullptr;

    static inline std::atomic<THeldInputLoop*> s_active{nullptr};
};
