/*
 * Presents a TImage to screen readers, choosing button or image anew at each query from whether
 * the picture has an OnClick handler. As a button it offers the press action and the picture's
 * shortcut as that action's key. A press is refused while THeldInputLoop reports held input;
 * otherwise it is posted to the event loop and runs PressAndRelease later. As an image it exposes
 * Qt's image interface, with size and position taken from the widget.
 */
#include "framework/TImageAccessible.h"

#include "framework/THeldInputLoop.h"
#include "framework/TImage.h"

#include <QPointer>

TImageAccessible::TImageAccessible(TImage* image)
    : QAccessibleWidget(image)
{
}

TImage* TImageAccessible::image() const
{
    return static_cast<TImage*>(widget());
}

bool TImageAccessible::isButton() const
{
    // A picture is a button exactly when its OnClick handler is set. Since this is checked at
    // every call, setting or clearing OnClick changes the role, actions and interfaces at the next
    // query.
    return static_cast<bool>(image()->OnClick());
}

QAccessible::Role TImageAccessible::role() const
{
    return isButton() ? QAccessible::Button : QAccessible::Graphic;
}

QStringList TImageAccessible::actionNames() const
{
    if (!isButton() || !image()->isEnabled())
        return QAccessibleWidget::actionNames();
    // A disabled button offers no press; an enabled one lists it ahead of the base widget's
    // actions.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void TImageAccessible::doAction(const QString& actionName)
{
    if (actionName != pressAction() || !isButton() || !image()->isEnabled()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    if (THeldInputLoop::Holding())
        return;
    // The press runs on a later turn of the event loop, and the image may be deleted before then;
    // the guarded pointer turns null in that case, and the lambda checks it.
    QPointer<TImage> target = image();
    QMetaObject::invokeMethod(
        target,
        [target] {
            if (target != nullptr)
                target->PressAndRelease();
        },
        Qt::QueuedConnection);
}

QStringList TImageAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (actionName != pressAction() || !isButton() || image()->ShortCut().empty())
        return QAccessibleWidget::keyBindingsForAction(actionName);
    return QStringList{QString::fromStdString(image()->ShortCut())};
}

void* TImageAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The image interface is offered only when role() reports Graphic, so the two answers always
    // agree.
    if (type == QAccessible::ImageInterface && !isButton())
        return static_cast<QAccessibleImageInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TImageAccessible::imageDescription() const
{
    return text(QAccessible::Description);
}

QSize TImageAccessible::imageSize() const
{
    return image()->size();
}

QPoint TImageAccessible::imagePosition() const
{
    // The accessible rectangle is in screen coordinates, so this is the picture's top-left corner
    // on screen.
    return rect().topLeft();
}
