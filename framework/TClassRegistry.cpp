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

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The framework's own kinds and enums, added on the first lookup. They go
// through the same RegisterClass as everyone else's, so registry() itself
// must not add them: that would re-enter its own initialisation.
void addBuiltIns()
{
    static const bool added = [] {
        RegisterClass<TImage>();
        RegisterClass<TLabel>();
        RegisterClass<TEdit>();
        registry().enums[QMetaType::fromType<TFrame>().id()] = {
            {"None", static_cast<long long>(TFrame::None)},
            {"Flat1", static_cast<long long>(TFrame::Flat1)},
            {"Flat2", static_cast<long long>(TFrame::Flat2)},
        };
        return true;
    }();
    (void)added;
}

} // namespace

void TClassRegistry::Register(const QMetaObject& kind, TFactory create)
{
    registry().kinds[kind.className()] = std::move(create);
}

TControl* TClassRegistry::Create(const std::string& kind, QWidget* parent)
{
    addBuiltIns();
    const auto found = registry().kinds.find(kind);
    if (found == registry().kinds.end())
        return nullptr;
    return found->second(parent);
}

const TClassRegistry::TEnumKeys* TClassRegistry::EnumKeys(QMetaType type)
{
    addBuiltIns();
    const auto found = registry().enums.find(type.id());
    return found == registry().enums.end() ? nullptr : &found->second;
}
