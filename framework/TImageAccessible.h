#pragma once

#include <QAccessibleImageInterface>
#include <QAccessibleWidget>

class TImage;

// A picture as a screen reader sees it. One that can be clicked is a push
// button whose press action does what a left click does and names the
// picture's shortcut as its key; the action only queues the press, so the
// caller is answered at once however long the click runs. While the window
// holds the user's input for a run, the press is refused, as a click then
// would only wait. Any other picture is an image. Name and description (the
// hint) come from TControl.
class TImageAccessible : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit TImageAccessible(TImage* image);

    QAccessible::Role role() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QString imageDescription() const override;
    QSize imageSize() const override;
    QPoint imagePosition() const override;

private:
    TImage* image() const;
    bool isButton() const;
};
