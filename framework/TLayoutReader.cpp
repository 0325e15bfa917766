/*
 * Applies a parsed layout tree to an existing window. It checks the root's class, creates child
 * controls depth-first through TClassRegistry, and sets each property by its meta-type.
 * Object-pointer properties are held back until every object has a name, then linked. Last,
 * Loaded() is called on each created control. Every problem is thrown as an ELayoutError that
 * carries the source and line.
 */
#include "framework/TLayoutReader.h"

#include "framework/ELayoutError.h"
#include "framework/LayoutParser.h"
#include "framework/TClassRegistry.h"
#include "framework/TControl.h"
#include "framework/TEvents.h"
#include "framework/TPicture.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Names the kind of a value for error messages.
const char* kindOfValue(LayoutValue::Kind kind)
{
    switch (kind) {
    case LayoutValue::Kind::Integer:
        return "a number";
    case LayoutValue::Kind::Text:
        return "a text";
    case LayoutValue::Kind::Name:
        return "a name";
    case LayoutValue::Kind::File:
        return "a file";
    }
    return "a value";
}

// A value of an enum type from its number, whatever the enum's size.
QVariant enumVariant(QMetaType type, long long number)
{
    // QVariant copies sizeOf() bytes from the pointer, so the number must sit in an integer of
    // exactly the enum's width. The default branch covers 8-byte enums.
    switch (type.sizeOf()) {
    case 1: {
        const auto value = static_cast<std::int8_t>(number);
        return QVariant(type, &value);
    }
    case 2: {
        const auto value = static_cast<std::int16_t>(number);
        return QVariant(type, &value);
    }
    case 4: {
        const auto value = static_cast<std::int32_t>(number);
        return QVariant(type, &value);
    }
    default: {
        const auto value = static_cast<std::int64_t>(number);
        return QVariant(type, &value);
    }
    }
}

// Calls a method of the window through its own moc code, so that an exception
// a handler throws travels through none of Qt's frames on its way to the
// dispatch point.
void invokeHandler(QObject* window, int methodIndex, void** arguments)
{
    // methodIndex is an absolute index into the window's meta-object, as found by eventValue. Slot
    // 0 of arguments is the return value and is left null, since handlers return nothing.
    window->qt_metacall(QMetaObject::InvokeMetaMethod, methodIndex, arguments);
}

// The parameters a handler needs to serve an event of that type, for the
// message when none fits.
const char* handlerParameters(QMetaType event)
{
    // Only mouse events carry extra parameters; every other event type is treated as a notify
    // event.
    if (event == QMetaType::fromType<TMouseEvent>())
        return "(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)";
    return "(QObject* Sender)";
}

std::vector<QMetaType> handlerParameterTypes(QMetaType event)
{
    if (event == QMetaType::fromType<TMouseEvent>())
        return {QMetaType::fromType<QObject*>(), QMetaType::fromType<TMouseButton>(),
                QMetaType::fromType<TShiftState>(), QMetaType::fromType<int>(), QMetaType::fromType<int>()};
    return {QMetaType::fromType<QObject*>()};
}

bool takesParameters(const QMetaMethod& method, const std::vector<QMetaType>& types)
{
    // Count and types must match exactly, with no conversions, so a handler taking const int& for
    // X does not serve a mouse event.
    if (method.parameterCount() != static_cast<int>(types.size()))
        return false;
    for (int i = 0; i < method.parameterCount(); ++i) {
        if (method.parameterMetaType(i) != types[static_cast<std::size_t>(i)])
            return false;
    }
    return true;
}

bool isEventType(QMetaType type)
{
    return type == QMetaType::fromType<TNotifyEvent>() || type == QMetaType::fromType<TMouseEvent>();
}

} // namespace

TLayoutReader::TLayoutReader(QWidget* root, std::string source, QString folder)
    : m_root(root)
    , m_source(std::move(source))
    , m_folder(std::move(folder))
{
}

void TLayoutReader::ReadFromFile(QWidget* root, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ELayoutError(path.toStdString(), 0, "cannot read the layout: " + file.errorString().toStdString());
    const QByteArray text = file.readAll();
    // The layout file's own folder is passed on so that relative picture paths resolve next to it.
    ReadFromText(root, std::string_view(text.constData(), static_cast<std::size_t>(text.size())), path.toStdString(),
                 QFileInfo(path).path());
}

void TLayoutReader::ReadFromText(QWidget* root, std::string_view text, const std::string& source, const QString& folder)
{
    // The whole text is parsed before the reader touches root.
    LayoutParser parser(text, source);
    const LayoutNode layout = parser.Parse();
    TLayoutReader reader(root, source, folder);
    reader.read(layout);
}

void TLayoutReader::fail(int line, const std::string& problem) const
{
    throw ELayoutError(m_source, line, problem);
}

void TLayoutReader::read(const LayoutNode& layout)
{
    const std::string rootKind = m_root->metaObject()->className();
    // The most-derived class name must equal the layout's kind, so a layout for a base class is
    // refused for a subclass.
    if (layout.kind != rootKind)
        fail(layout.line, "the layout is for a " + layout.kind + ", not for a " + rootKind);
    m_root->setObjectName(QString::fromStdString(layout.name));
    // The root goes into the name table, so links may name the window itself, and no child may
    // reuse its name.
    m_objects[layout.name] = m_root;
    setProperties(m_root, layout);
    createChildren(m_root, layout);
    // Links are resolved only after the whole tree exists, so a property may name a control
    // declared further down the layout.
    for (const Link& link : m_links)
        setLink(link);
    // Loaded runs after all properties and links are in place, in creation order, parents before
    // their children. The root is not in m_created, so it gets no call.
    for (QObject* control : m_created) {
        // The method is found by its exact signature, so only a parameterless Loaded qualifies.
        const int loaded = control->metaObject()->indexOfMethod("Loaded()");
        if (loaded >= 0)
            control->metaObject()->method(loaded).invoke(control, Qt::DirectConnection);
    }
}

void TLayoutReader::createChildren(QWidget* parent, const LayoutNode& node)
{
    for (const LayoutNode& child : node.children) {
        // Names are unique across the whole layout, not just among siblings.
        if (m_objects.count(child.name) != 0)
            fail(child.line, "a second object is named " + child.name);
        TControl* control = TClassRegistry::Create(child.kind, parent);
        if (control == nullptr)
            fail(child.line, "unknown control kind " + child.kind);
        // Each control is named and registered before its own properties are set, and its children
        // are created only after those properties.
        control->SetName(child.name);
        m_objects[child.name] = control;
        m_created.push_back(control);
        setProperties(control, child);
        createChildren(control, child);
    }
}

void TLayoutReader::setProperties(QObject* target, const LayoutNode& node)
{
    for (const LayoutProperty& property : node.properties)
        setProperty(target, node.name, property);
}

void TLayoutReader::setProperty(QObject* target, const std::string& targetName, const LayoutProperty& property)
{
    const QMetaObject* kind = target->metaObject();
    const int index = kind->indexOfProperty(property.name.c_str());
    // A read-only property is reported as absent, with the same message.
    if (index < 0 || !kind->property(index).isWritable())
        fail(property.line, std::string(kind->className()) + " has no property " + property.name);
    const QMetaProperty meta = kind->property(index);
    const QMetaType type = meta.metaType();
    const LayoutValue& value = property.value;
    const std::string what = targetName + "." + property.name;
    auto expect = [&](LayoutValue::Kind wanted, const char* takes) {
        if (value.kind != wanted)
            fail(property.line, what + " takes " + takes + ", not " + kindOfValue(value.kind));
    };

    if (type == QMetaType::fromType<int>()) {
        expect(LayoutValue::Kind::Integer, "a number");
        // value.integer is compared against the int range before narrowing, so 3000000000 is
        // refused instead of wrapping.
        if (value.integer < std::numeric_limits<int>::min() || value.integer > std::numeric_limits<int>::max())
            fail(property.line, what + " takes a number that fits 32 bits, not " + std::to_string(value.integer));
        write(target, targetName, meta, property, QVariant(static_cast<int>(value.integer)));
    } else if (type == QMetaType::fromType<bool>()) {
        // A bool is written as the bare name true or false, not as a number or quoted text.
        if (value.kind != LayoutValue::Kind::Name || (value.text != "true" && value.text != "false"))
            fail(property.line, what + " takes true or false");
        write(target, targetName, meta, property, QVariant(value.text == "true"));
    } else if (type == QMetaType::fromType<std::string>()) {
        expect(LayoutValue::Kind::Text, "a text in quotes");
        write(target, targetName, meta, property, QVariant::fromValue(value.text));
    } else if (type == QMetaType::fromType<QString>()) {
        expect(LayoutValue::Kind::Text, "a text in quotes");
        write(target, targetName, meta, property, QVariant(QString::fromStdString(value.text)));
    } else if (meta.isEnumType() || TClassRegistry::EnumKeys(type) != nullptr) {
        expect(LayoutValue::Kind::Name, "a name");
        write(target, targetName, meta, property, enumValue(what, meta, property));
    } else if (type == QMetaType::fromType<TPicture*>()) {
        expect(LayoutValue::Kind::File, "a picture: file \"...\"");
        setPicture(target, targetName, meta, property);
    } else if (isEventType(type)) {
        expect(LayoutValue::Kind::Name, "the name of a handler");
        write(target, targetName, meta, property, eventValue(meta, property));
    } else if (type.flags() & QMetaType::PointerToQObject) {
        expect(LayoutValue::Kind::Name, "the name of a control");
        m_links.push_back({target, targetName, property});
    } else {
        fail(property.line, what + " is of type " + type.name() + ", which a layout cannot set");
    }
}

void TLayoutReader::write(QObject* target, const std::string& targetName, const QMetaProperty& meta,
                          const LayoutProperty& property, const QVariant& value)
{
    // write fails when the variant cannot convert to the property's type or the setter refuses it.
    if (!meta.write(target, value))
        fail(property.line, "cannot set " + targetName + "." + property.name);
}

QVariant TLayoutReader::enumValue(const std::string& what, const QMetaProperty& meta, const LayoutProperty& property)
{
    const std::string& key = property.value.text;
    std::string keys;
    if (meta.isEnumType()) {
        const QMetaEnum enumerator = meta.enumerator();
        bool found = false;
        // On a match the number is returned at once; otherwise all keys are gathered,
        // comma-separated, for the error message.
        const int number = enumerator.keyToValue(key.c_str(), &found);
        if (found)
            return enumVariant(meta.metaType(), number);
        for (int i = 0; i < enumerator.keyCount(); ++i)
            keys += std::string(i == 0 ? "" : ", ") + enumerator.key(i);
    } else {
        // EnumKeys is not null here, because setProperty reaches enumValue for a non-Qt enum only
        // when it returned a list.
        for (const auto& [name, number] : *TClassRegistry::EnumKeys(meta.metaType())) {
            if (name == key)
                return enumVariant(meta.metaType(), number);
            keys += (keys.empty() ? "" : ", ") + name;
        }
    }
    fail(property.line, what + " takes one of " + keys + ", not " + key);
}

void TLayoutReader::setPicture(QObject* target, const std::string& targetName, const QMetaProperty& meta,
                               const LayoutProperty& property)
{
    QString path = QString::fromStdString(property.value.text);
    // A path starting with ':' (a Qt resource) or '/' is used as written; any other path is taken
    // relative to the layout's folder. When no folder is known, the path is left as written.
    if (!m_folder.isEmpty() && !path.startsWith(QLatin1Char(':')) && !path.startsWith(QLatin1Char('/')))
        path = m_folder + QLatin1Char('/') + path;
    TPicture picture;
    try {
        picture.LoadFromFile(path.toStdString());
    } catch (const std::exception& e) {
        // A loader exception becomes a layout error that points at the property's line.
        fail(property.line, "cannot load the picture " + path.toStdString() + ": " + e.what());
    }
    // The picture is a local that lives only until this returns, so the property's setter must
    // copy it, as TImage::SetPicture does.
    write(target, targetName, meta, property, QVariant::fromValue(&picture));
}

QVariant TLayoutReader::eventValue(const QMetaProperty& meta, const LayoutProperty& property) const
{
    const QMetaType event = meta.metaType();
    const std::string& handler = property.value.text;
    const QMetaObject* window = m_root->metaObject();
    bool named = false;
    int methodIndex = -1;
    // Methods are searched in index order, and the search stops at the first one with the right
    // name and parameters. named separates "no such handler" from "wrong parameters" for the
    // message.
    for (int i = 0; i < window->methodCount() && methodIndex < 0; ++i) {
        const QMetaMethod method = window->method(i);
        if (method.name() != handler.c_str())
            continue;
        named = true;
        if (takesParameters(method, handlerParameterTypes(event)))
            methodIndex = i;
    }
    if (!named)
        fail(property.line,
             std::string(window->className()) + " has no handler " + handler + " (handlers are declared Q_INVOKABLE)");
    if (methodIndex < 0)
        fail(property.line,
             "the handler " + handler + " does not take " + handlerParameters(event) + " as " + property.name
                 + " needs");

    // The closure captures the window and the method index, not the method, and calls the window
    // each time the event fires.
    QWidget* root = m_root;
    if (event == QMetaType::fromType<TMouseEvent>()) {
        const TMouseEvent call
            = [root, methodIndex](QObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
                  // Each argument slot points at the lambda's own copy of that parameter, which
                  // stays alive for the duration of the synchronous call.
                  void* arguments[] = {nullptr, static_cast<void*>(&sender), &button, &shift, &x, &y};
                  invokeHandler(root, methodIndex, arguments);
              };
        return QVariant::fromValue(call);
    }
    const TNotifyEvent call = [root, methodIndex](QObject* sender) {
        void* arguments[] = {nullptr, static_cast<void*>(&sender)};
        invokeHandler(root, methodIndex, arguments);
    };
    return QVariant::fromValue(call);
}

void TLayoutReader::setLink(const Link& link)
{
    const LayoutProperty& property = link.property;
    const QMetaObject* kind = link.target->metaObject();
    // This index is valid, because setProperty checked that the property exists and is writable
    // before recording the link.
    const QMetaProperty meta = kind->property(kind->indexOfProperty(property.name.c_str()));
    const auto found = m_objects.find(property.value.text);
    if (found == m_objects.end())
        fail(property.line, "there is no control named " + property.value.text);
    QObject* linked = found->second;
    const QMetaObject* wanted = meta.metaType().metaObject();
    // The linked object must inherit the property's class; for example, a label's FocusControl, a
    // TControl*, cannot name an object that is not a TControl.
    if (wanted != nullptr && !linked->metaObject()->inherits(wanted))
        fail(property.line,
             link.targetName + "." + property.name + " takes a " + wanted->className() + ", and " + property.value.text
                 + " is a " + linked->metaObject()->className());
    // The pointer is handed over as the property's own type: a QObject's
    // address is the same in every class of a single-inheritance chain.
    write(link.target, link.targetName, meta, property, QVariant(meta.metaType(), static_cast<const void*>(&linked)));
}
