#pragma once

#include "framework/TControl.h"
#include "framework/TEvents.h"
#include "framework/TPicture.h"

#include <QKeySequence>

#include <string>

class QKeyEvent;
class QMouseEvent;

// A picture drawn on the window's own surface, worked with the mouse alone:
// a left press arms a click that a left release inside the control fires
// before the release is notified.
class TImage : public TControl {
    Q_OBJECT
    Q_PROPERTY(TPicture* Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(TNotifyEvent OnClick READ OnClick WRITE SetOnClick)
    Q_PROPERTY(TMouseEvent OnMouseDown READ OnMouseDown WRITE SetOnMouseDown)
    Q_PROPERTY(TMouseEvent OnMouseUp READ OnMouseUp WRITE SetOnMouseUp)
    Q_PROPERTY(std::string ShortCut READ ShortCut WRITE SetShortCut)

public:
    explicit TImage(QWidget* parent = nullptr);

    // The picture the control shows. SetPicture copies picture (sharing its
    // pixels) and only marks the control for repainting; nullptr empties it.
    TPicture* Picture() { return &m_picture; }
    void SetPicture(TPicture* picture);

    // With a picture of positive size, the control takes its size; the
    // top-left corner stays where it is.
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

    // Leaves the pixels of the picture's bottom-left colour undrawn.
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);

    TNotifyEvent OnClick() const { return m_onClick; }
    void SetOnClick(const TNotifyEvent& onClick) { m_onClick = onClick; }
    TMouseEvent OnMouseDown() const { return m_onMouseDown; }
    void SetOnMouseDown(const TMouseEvent& onMouseDown) { m_onMouseDown = onMouseDown; }
    TMouseEvent OnMouseUp() const { return m_onMouseUp; }
    void SetOnMouseUp(const TMouseEvent& onMouseUp) { m_onMouseUp = onMouseUp; }

    // A key that does what a left click does when it is typed anywhere in
    // the control's window, written as "Ctrl+Return"; Return and the keypad's
    // Enter count as the same key. Empty for none. The key is an ordinary key
    // press, so while input is held it waits like any other.
    std::string ShortCut() const;
    void SetShortCut(const std::string& shortCut);

    // Does what a left press and release in the middle of the control do,
    // by the same rules: the press notification, the click, the release
    // notification. Screen readers and the shortcut press the picture
    // button through this.
    // Asked while a click of this control is still running, it waits for
    // that click to end, as a mouse click given meanwhile would; while a
    // modal box blocks the window, it does nothing, as a click would not
    // reach the control.
    void PressAndRelease();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the mouse stands with the control. Every held state has the mouse
    // captured; only Armed lets a left release click.
    enum class ButtonState { Normal, Armed, Held };
    // A press that arms is a left one that is not a double-click's second.
    enum class MouseInput { ArmingPress, Press, LeftRelease, Release, Cancel };
    enum class Reaction { Ignore, Notify, ClickThenNotify };

    void pictureChanged();
    void fitToPicture();
    bool isShortCut(const QKeyEvent* key) const;
    // Moves the button to its next state; stillHeld tells whether a mouse
    // button is down after the input.
    Reaction advance(MouseInput input, bool stillHeld);
    void press(QMouseEvent* event, bool isDouble);
    void click();
    void mouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void mouseUp(TMouseButton button, TShiftState shift, int x, int y);

    TPicture m_picture;
    bool m_autoSize = false;
    bool m_transparent = false;
    ButtonState m_state = ButtonState::Normal;
    // Clicks of this control on the stack, and presses asked for meanwhile.
    int m_runningClicks = 0;
    int m_waitingPresses = 0;
    TNotifyEvent m_onClick;
    TMouseEvent m_onMouseDown;
    TMouseEvent m_onMouseUp;
    // Kept with Return as its key, whichever Enter was written.
    QKeySequence m_shortCut;
};
