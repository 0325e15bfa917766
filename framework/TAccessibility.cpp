#include "framework/TAccessibility.h"

#include "framework/TCustomComboBox.h"
#include "framework/TCustomComboBoxAccessible.h"
#include "framework/TEdit.h"
#include "framework/TEditAccessible.h"
#include "framework/TFormAccessible.h"
#include "framework/TForm.h"
#include "framework/THeldInputLoop.h"
#include "framework/TImage.h"
#include "framework/TImageAccessible.h"
#include "framework/TLabel.h"
#include "framework/TLabelAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>

namespace {

// Where Qt's AT-SPI bridge answers for the program's objects, on the
// accessibility bus it connects to under this name.
constexpr auto bridgeConnection = "a11y";
constexpr auto bridgePath = "/org/a11y/atspi/accessible";

struct Call {
    const char* interface;
    const char* member;
};

// What a screen reader may ask that changes the window: actions, text
// edits, the caret, selections and focus, each answered true or false, and
// setting a property (a value), which has no answer but an error.
constexpr std::array<Call, 16> changingCalls{{
    {"org.a11y.atspi.Action", "DoAction"},
    {"org.a11y.atspi.EditableText", "SetTextContents"},
    {"org.a11y.atspi.EditableText", "InsertText"},
    {"org.a11y.atspi.EditableText", "DeleteText"},
    {"org.a11y.atspi.EditableText", "CutText"},
    {"org.a11y.atspi.EditableText", "PasteText"},
    {"org.a11y.atspi.Text", "SetCaretOffset"},
    {"org.a11y.atspi.Text", "SetSelection"},
    {"org.a11y.atspi.Text", "AddSelection"},
    {"org.a11y.atspi.Text", "RemoveSelection"},
    {"org.a11y.atspi.Component", "GrabFocus"},
    {"org.a11y.atspi.Selection", "SelectChild"},
    {"org.a11y.atspi.Selection", "DeselectSelectedChild"},
    {"org.a11y.atspi.Selection", "DeselectChild"},
    {"org.a11y.atspi.Selection", "SelectAll"},
    {"org.a11y.atspi.Selection", "ClearSelection"},
}};

bool changesTheWindow(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties"))
        return message.member() == QLatin1String("Set");
    for (const Call& call : changingCalls) {
        if (message.interface() == QLatin1String(call.interface) && message.member() == QLatin1String(call.member))
            return true;
    }
    return false;
}

// Stands in front of Qt's bridge on the accessibility bus. While the window
// holds the user's input for a run, a call that would change the window is
// answered "false" there and then; Qt's bridge would answer "true" whatever
// the control did with it, and a press would only wait for the run to end.
// Everything else, reading above all, goes to the bridge unchanged.
class RunRefusal : public QDBusVirtualObject {
public:
    explicit RunRefusal(QDBusVirtualObject* bridge)
        : QDBusVirtualObject(bridge)
        , m_bridge(bridge)
    {
    }

    QString introspect(const QString& path) const override
    {
        return m_bridge != nullptr ? m_bridge->introspect(path) : QString();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (THeldInputLoop::Holding() && changesTheWindow(message)) {
            if (message.member() == QLatin1String("Set"))
                return connection.send(
                    message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("busy with a run")));
            return connection.send(message.createReply(false));
        }
        return m_bridge != nullptr && m_bridge->handleMessage(message, connection);
    }

private:
    QPointer<QDBusVirtualObject> m_bridge;
};

// Puts RunRefusal in front of the bridge once the bridge has registered
// itself on the accessibility bus.
void guardBridge()
{
    QDBusConnection bus(QString::fromLatin1(bridgeConnection));
    const QString path = QString::fromLatin1(bridgePath);
    if (!bus.isConnected())
        return;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(path));
    if (bridge == nullptr || dynamic_cast<RunRefusal*>(bridge) != nullptr)
        return;
    bus.unregisterObject(path);
    if (!bus.registerVirtualObject(path, new RunRefusal(bridge), QDBusConnection::SubPath))
        bus.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
}

// Qt switches accessibility on just before its bridge registers on the bus,
// in the same turn of the event loop.
class BridgeWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            QTimer::singleShot(0, &guardBridge);
    }
};

// Asking Qt whether accessibility is on starts its AT-SPI bridge, a
// connection to the session bus, which would hold up the first window. Qt
// starts the bridge by itself once a control shows or changes its text, so
// the question waits for the first window to be shown: a bridge that was on
// before the watch above was installed is guarded from then on.
class FirstWindow : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            QCoreApplication::instance()->removeEventFilter(this);
            guardActiveBridgeSoon();
        }
        return false;
    }

    static void guardActiveBridgeSoon()
    {
        QTimer::singleShot(0, [] {
            if (QAccessible::isActive())
                guardBridge();
        });
    }
};

// Qt asks the factories installed last first, so these answer before Qt's
// own interfaces for a plain widget, a line edit or a combo box.
QAccessibleInterface* createInterface(const QString&, QObject* object)
{
    if (auto* image = qobject_cast<TImage*>(object))
        return new TImageAccessible(image);
    if (auto* form = qobject_cast<TForm*>(object))
        return new TFormAccessible(form);
    if (auto* label = qobject_cast<TLabel*>(object))
        return new TLabelAccessible(label);
    if (auto* box = qobject_cast<QLineEdit*>(object)) {
        if (auto* edit = qobject_cast<TEdit*>(box->parentWidget()); edit != nullptr && edit->LineEdit() == box)
            return new TEditAccessible(box, edit);
    }
    if (auto* combo = qobject_cast<QComboBox*>(object);
        combo != nullptr && !combo->isEditable() && qobject_cast<TCustomComboBox*>(combo->parentWidget()))
        return new TCustomComboBoxAccessible(combo);
    return nullptr;
}

} // namespace

void TAccessibility::Install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(createInterface);
    static BridgeWatch watch;
    QAccessible::installActivationObserver(&watch);
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::any_of(windows.begin(), windows.end(), [](const QWidget* window) { return window->isVisible(); })) {
        FirstWindow::guardActiveBridgeSoon();
        return;
    }
    static FirstWindow firstWindow;
    QCoreApplication::instance()->installEventFilter(&firstWindow);
}
