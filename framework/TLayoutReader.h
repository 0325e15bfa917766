#pragma once

#include "framework/LayoutNode.h"

#include <QString>
#include <QVariant>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class QMetaProperty;
class QObject;
class QWidget;

// Builds a window from its layout (the syntax is described in LayoutParser.h).
// The outer object is the window itself and must name its class; every inner
// object is a control of a registered kind (TClassRegistry), created in the
// layout's order with the object that holds it as parent. Properties are set
// by name through Qt's property system, in the order written: integers,
// true/false, texts, enum keys, pictures (file "..."), events (the name of a
// Q_INVOKABLE method of the window with the event's parameters) and links
// (the name of another control of the layout, set once every control exists).
// Then each control that declares a Q_INVOKABLE Loaded() has it called.
// Anything unknown or of the wrong type throws ELayoutError naming the line.
class TLayoutReader {
public:
    // path is a Qt resource (":/layouts/TForm1.layout") or a file; relative
    // picture paths are taken from its folder.
    static void ReadFromFile(QWidget* root, const QString& path);
    // source names the text in error messages.
    static void ReadFromText(QWidget* root, std::string_view text, const std::string& source,
                             const QString& folder = {});

private:
    struct Link {
        QObject* target;
        std::string targetName;
        LayoutProperty property;
    };

    TLayoutReader(QWidget* root, std::string source, QString folder);

    void read(const LayoutNode& layout);
    void createChildren(QWidget* parent, const LayoutNode& node);
    void setProperties(QObject* target, const LayoutNode& node);
    void setProperty(QObject* target, const std::string& targetName, const LayoutProperty& property);
    void setLink(const Link& link);
    void write(QObject* target, const std::string& targetName, const QMetaProperty& meta,
               const LayoutProperty& property, const QVariant& value);
    QVariant enumValue(const std::string& targetName, const QMetaProperty& meta, const LayoutProperty& property);
    void setPicture(QObject* target, const std::string& targetName, const QMetaProperty& meta,
                    const LayoutProperty& property);
    QVariant eventValue(const QMetaProperty& meta, const LayoutProperty& property) const;
    [[noreturn]] void fail(int line, const std::string& problem) const;

    QWidget* m_root;
    std::string m_source;
    QString m_folder;
    std::map<std::string, QObject*> m_objects;
    std::vector<QObject*> m_created;
    std::vector<Link> m_links;
};
