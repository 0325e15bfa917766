#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <memory>

class TControl;
class THintWindow;
class QWidget;

// Watches every event of the program (it is the application's event filter)
// and shows the hint of the control under the pointer: after HintPause, or
// after HintShortPause when the pointer comes from a control whose hint is
// showing; hidden after HintHidePause, and at once on a key press, a mouse
// press or when the program loses the foreground. A control has a hint to
// show when its ShowHint is on and its Hint is not empty.
class THintManager : public QObject {
    Q_OBJECT

public:
    THintManager();
    ~THintManager() override;

    int HintPause() const { return m_hintPause; }
    void SetHintPause(int milliseconds) { m_hintPause = milliseconds; }
    int HintShortPause() const { return m_hintShortPause; }
    void SetHintShortPause(int milliseconds) { m_hintShortPause = milliseconds; }
    int HintHidePause() const { return m_hintHidePause; }
    void SetHintHidePause(int milliseconds) { m_hintHidePause = milliseconds; }

    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool showHint);

    THintWindow* Window() const { return m_window.get(); }

    // Hides the hint; the next pointer move over a control starts anew.
    void CancelHint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Idle: no hint pending. Waiting: the show timer runs for m_control.
    // Showing: its hint is up and the hide timer runs. Expired: its hint has
    // been up for HintHidePause and stays down until the pointer moves on.
    enum class State { Idle, Waiting, Showing, Expired };

    void pointerMoved(QObject* window, const QPoint& pointer, bool buttonsHeld);
    void pointerAt(TControl* control);
    void showNow();
    void expire();
    bool hasHint(const TControl* control) const;

    State m_state = State::Idle;
    QPointer<TControl> m_control;
    QPoint m_pointer;
    QTimer m_showTimer;
    QTimer m_hideTimer;
    int m_hintPause = 500;
    int m_hintShortPause = 0;
    int m_hintHidePause = 2500;
    bool m_showHint = true;
    std::unique_ptr<THintWindow> m_window;
};
