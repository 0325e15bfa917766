#include "framework/TImage.h"

#include "framework/TDispatch.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <optional>

namespace {

std::optional<TMouseButton> mouseButtonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return TMouseButton::mbLeft;
    case Qt::RightButton:
        return TMouseButton::mbRight;
    case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
    default:
        return std::nullopt;
    }
}

// The keys and the buttons held once the event has happened: a press
// includes its own button, a release no longer does.
TShiftState shiftOf(const QMouseEvent* event)
{
    TShiftState shift = 0;
    const Qt::KeyboardModifiers keys = event->modifiers();
    if (keys & Qt::ShiftModifier)
        shift |= ssShift;
    if (keys & Qt::AltModifier)
        shift |= ssAlt;
    if (keys & Qt::ControlModifier)
        shift |= ssCtrl;
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons & Qt::LeftButton)
        shift |= ssLeft;
    if (buttons & Qt::RightButton)
        shift |= ssRight;
    if (buttons & Qt::MiddleButton)
        shift |= ssMiddle;
    return shift;
}

bool anyButtonHeld(const QMouseEvent* event)
{
    return (event->buttons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)) != 0;
}

// The keypad's Enter is the same key as Return, whichever of them is pressed.
QKeyCombination withReturnForEnter(QKeyCombination combination)
{
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers() & ~Qt::KeypadModifier;
    const Qt::Key key = combination.key() == Qt::Key_Enter ? Qt::Key_Return : combination.key();
    return QKeyCombination(modifiers, key);
}

} // namespace

TImage::TImage(QWidget* parent)
    : TControl(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_picture.SetOnChange([this] { pictureChanged(); });
}

void TImage::SetPicture(TPicture* picture)
{
    if (picture == &m_picture)
        return;
    if (picture == nullptr)
        m_picture.SetGraphic(nullptr);
    else
        m_picture.Assign(*picture);
}

std::string TImage::ShortCut() const
{
    return m_shortCut.toString(QKeySequence::PortableText).toStdString();
}

void TImage::SetShortCut(const std::string& shortCut)
{
    const QKeySequence typed = QKeySequence::fromString(QString::fromStdString(shortCut), QKeySequence::PortableText);
    const QKeySequence wanted = typed.isEmpty() ? QKeySequence() : QKeySequence(withReturnForEnter(typed[0]));
    if (wanted == m_shortCut)
        return;
    m_shortCut = wanted;
    // Every key of the window passes here first, whichever control has the focus.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    if (m_shortCut.isEmpty())
        application->removeEventFilter(this);
    else
        application->installEventFilter(this);
}

bool TImage::isShortCut(const QKeyEvent* key) const
{
    return !m_shortCut.isEmpty() && withReturnForEnter(key->keyCombination()) == m_shortCut[0];
}

bool TImage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()
        || static_cast<QWidget*>(watched)->window() != window())
        return TControl::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isShortCut(key) || !isEnabled())
        return TControl::eventFilter(watched, event);
    // The key is taken from the focused control, so a folder list does not
    // also open its folder; held down, it presses once.
    key->accept();
    if (!key->isAutoRepeat())
        PressAndRelease();
    return true;
}

void TImage::SetAutoSize(bool autoSize)
{
    if (m_autoSize == autoSize)
        return;
    m_autoSize = autoSize;
    fitToPicture();
}

void TImage::SetTransparent(bool transparent)
{
    if (m_transparent == transparent)
        return;
    m_transparent = transparent;
    update();
}

void TImage::pictureChanged()
{
    fitToPicture();
    update();
}

void TImage::fitToPicture()
{
    if (!m_autoSize || m_picture.Width() <= 0 || m_picture.Height() <= 0)
        return;
    SetBounds(Left(), Top(), m_picture.Width(), m_picture.Height());
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (const TGraphic* graphic = m_picture.Graphic()) {
        QPainter painter(this);
        graphic->Draw(painter, 0, 0, m_transparent);
    }
    TControl::paintEvent(event);
}

bool TImage::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::WindowBlocked:
        // The system took the mouse away: notified as a left release outside
        // the control, which never clicks.
        if (advance(MouseInput::Cancel, false) != Reaction::Ignore)
            mouseUp(TMouseButton::mbLeft, 0, -1, -1);
        break;
    default:
        break;
    }
    return TControl::event(event);
}

TImage::Reaction TImage::advance(MouseInput input, bool stillHeld)
{
    const bool pressed = input == MouseInput::ArmingPress || input == MouseInput::Press;
    switch (m_state) {
    case ButtonState::Normal:
        // A release or cancel here belongs to a press whose capture was
        // already cancelled and notified.
        if (!pressed)
            return Reaction::Ignore;
        m_state = input == MouseInput::ArmingPress ? ButtonState::Armed : ButtonState::Held;
        return Reaction::Notify;
    case ButtonState::Armed:
        if (input == MouseInput::Cancel) {
            m_state = ButtonState::Normal;
        } else if (input == MouseInput::LeftRelease) {
            m_state = stillHeld ? ButtonState::Held : ButtonState::Normal;
            return Reaction::ClickThenNotify;
        }
        return Reaction::Notify;
    case ButtonState::Held:
        if (input == MouseInput::ArmingPress)
            m_state = ButtonState::Armed;
        else if (input == MouseInput::Cancel || (!pressed && !stillHeld))
            m_state = ButtonState::Normal;
        return Reaction::Notify;
    }
    return Reaction::Ignore;
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    press(event, false);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    press(event, true);
}

void TImage::press(QMouseEvent* event, bool isDouble)
{
    const std::optional<TMouseButton> button = mouseButtonOf(event->button());
    if (!button) {
        event->ignore();
        return;
    }
    const bool arms = *button == TMouseButton::mbLeft && !isDouble;
    advance(arms ? MouseInput::ArmingPress : MouseInput::Press, true);
    const QPoint at = event->position().toPoint();
    mouseDown(*button, shiftOf(event) | (isDouble ? TShiftState(ssDouble) : 0u), at.x(), at.y());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    const std::optional<TMouseButton> button = mouseButtonOf(event->button());
    if (!button) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const Reaction reaction = advance(*button == TMouseButton::mbLeft ? MouseInput::LeftRelease : MouseInput::Release,
                                      anyButtonHeld(event));
    if (reaction == Reaction::Ignore)
        return;
    // The state is settled before the click runs, so a handler that fails or
    // shows a box leaves nothing held, and the release is notified either way.
    if (reaction == Reaction::ClickThenNotify && rect().contains(at))
        click();
    mouseUp(*button, shiftOf(event), at.x(), at.y());
}

void TImage::PressAndRelease()
{
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != window())
        return;
    if (m_runningClicks > 0) {
        ++m_waitingPresses;
        return;
    }
    const QPoint at = rect().center();
    advance(MouseInput::ArmingPress, true);
    mouseDown(TMouseButton::mbLeft, ssLeft, at.x(), at.y());
    // A press handler that shows a box cancels the press, which then was
    // already released and notified.
    const Reaction reaction = advance(MouseInput::LeftRelease, false);
    if (reaction == Reaction::Ignore)
        return;
    if (reaction == Reaction::ClickThenNotify)
        click();
    mouseUp(TMouseButton::mbLeft, 0, at.x(), at.y());
}

void TImage::click()
{
    ++m_runningClicks;
    TDispatch::Run([&] {
        if (m_onClick)
            m_onClick(this);
    });
    --m_runningClicks;
    if (m_runningClicks > 0 || m_waitingPresses == 0)
        return;
    // Each waiting press comes after the release that ends this click.
    for (; m_waitingPresses > 0; --m_waitingPresses)
        QMetaObject::invokeMethod(
            this, [this] { PressAndRelease(); }, Qt::QueuedConnection);
}

void TImage::mouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TDispatch::Run([&] {
        if (m_onMouseDown)
            m_onMouseDown(this, button, shift, x, y);
    });
}

void TImage::mouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TDispatch::Run([&] {
        if (m_onMouseUp)
            m_onMouseUp(this, button, shift, x, y);
    });
}
