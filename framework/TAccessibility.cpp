#include "framework/TAccessibility.h"

#include "framework/TCustomComboBox.h"
#include "framework/TCustomComboBoxAccessible.h"
#include "framework/TEdit.h"
#include "framework/TEditAccessible.h"
#include "framework/TImage.h"
#include "framework/TImageAccessible.h"
#include "framework/TLabel.h"
#include "framework/TLabelAccessible.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>

namespace {

// Qt asks the factories installed last first, so these answer before Qt's
// own interfaces for a plain widget, a line edit or a combo box.
QAccessibleInterface* createInterface(const QString&, QObject* object)
{
    if (auto* image = qobject_cast<TImage*>(object))
        return new TImageAccessible(image);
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
}
