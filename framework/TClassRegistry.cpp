#include "framework/TClassRegistry.h"

#include "framework/TControl.h"
#include "framework/TEdit.h"
#include "framework/TImage.h"
#include "framework/TLabel.h"

#include <map>

namespace {

struct Registry {
    std::map<std::string, TClassRegistry::TFactory> kinds;
    std::map<int, TClassRegistry::TEnumKeys> enums;
};

template <typename T>
void addKind(Registry& registry)
{
    registry.kinds[T::staticMetaObject.className()] = [](QWidget* parent) -> TControl* { return new T(parent); };
}

Registry& registry()
{
    static Registry instance = [] {
        Registry builtIn;
        addKind<TImage>(builtIn);
        addKind<TLabel>(builtIn);
        addKind<TEdit>(builtIn);
        builtIn.enums[QMetaType::fromType<TFrame>().id()] = {
            {"None", static_cast<long long>(TFrame::None)},
            {"Flat1", static_cast<long long>(TFrame::Flat1)},
            {"Flat2", static_cast<long long>(TFrame::Flat2)},
        };
        return builtIn;
    }();
    return instance;
}

} // namespace

void TClassRegistry::Register(const QMetaObject& kind, TFactory create)
{
    registry().kinds[kind.className()] = std::move(create);
}

TControl* TClassRegistry::Create(const std::string& kind, QWidget* parent)
{
    const auto found = registry().kinds.find(kind);
    if (found == registry().kinds.end())
        return nullptr;
    return found->second(parent);
}

void TClassRegistry::registerEnum(QMetaType type, TEnumKeys keys)
{
    registry().enums[type.id()] = std::move(keys);
}

const TClassRegistry::TEnumKeys* TClassRegistry::EnumKeys(QMetaType type)
{
    const auto found = registry().enums.find(type.id());
    return found == registry().enums.end() ? nullptr : &found->second;
}
