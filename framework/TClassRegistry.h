#pragma once

#include <QMetaObject>
#include <QMetaType>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class TControl;

// The control kinds a layout may name, by class name, and the key names of
// enums that Qt's meta-object system does not know (those outside a class).
// The framework's own kinds (TImage, TLabel, TEdit) and TFrame are known from
// the start; other layers register their kinds before the first layout is read.
class TClassRegistry {
public:
    using TFactory = std::function<TControl*(QWidget* parent)>;
    using TEnumKeys = std::vector<std::pair<std::string, long long>>;

    static void Register(const QMetaObject& kind, TFactory create);
    // A new control of that kind with that parent, or nullptr when the kind is unknown.
    static TControl* Create(const std::string& kind, QWidget* parent);

    // The keys of a known enum, or nullptr.
    static const TEnumKeys* EnumKeys(QMetaType type);
};

// Makes a control kind known to the layout reader under its class name.
template <typename T> void RegisterClass()
{
    TClassRegistry::Register(T::staticMetaObject, [](QWidget* parent) -> TControl* { return new T(parent); });
}
