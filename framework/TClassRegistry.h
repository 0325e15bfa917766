#pragma once

#include <QMetaObject>
#include <QMetaType>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class TControl;

// The control kinds a layout may name, by class name, and the key names of
// enums that Qt's meta-object system does not know (those outside a class).
// The framework's own kinds (TImage, TLabel, TEdit) and TFrame are known from
// the start; other layers register theirs before the first layout is read.
class TClassRegistry {
public:
    using TFactory = std::function<TControl*(QWidget* parent)>;
    using TEnumKeys = std::vector<std::pair<std::string, long long>>;

    static void Register(const QMetaObject& kind, TFactory create);
    // A new control of that kind with that parent, or nullptr when the kind is unknown.
    static TControl* Create(const std::string& kind, QWidget* parent);

    template <typename E>
    static void RegisterEnum(std::initializer_list<std::pair<const char*, E>> keys)
    {
        TEnumKeys names;
        for (const auto& [name, value] : keys)
            names.emplace_back(name, static_cast<long long>(value));
        registerEnum(QMetaType::fromType<E>(), std::move(names));
    }
    // The keys of a registered enum, or nullptr.
    static const TEnumKeys* EnumKeys(QMetaType type);

private:
    static void registerEnum(QMetaType type, TEnumKeys keys);
};

// Makes a control kind known to the layout reader under its class name.
template <typename T>
void RegisterClass()
{
    TClassRegistry::Register(T::staticMetaObject, [](QWidget* parent) -> TControl* { return new T(parent); });
}
