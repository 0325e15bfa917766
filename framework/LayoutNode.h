#pragma once

#include <string>
#include <vector>

// One object of a parsed layout: "Kind Name { properties and objects }".
// Only the layout parser makes these and only the layout reader reads them.

struct LayoutValue {
    enum class Kind { Integer, Text, Name, File };

    Kind kind = Kind::Integer;
    long long integer = 0;
    // The text, the name, or the file's path.
    std::string text;
};

struct LayoutProperty {
    std::string name;
    LayoutValue value;
    int line = 0;
};

struct LayoutNode {
    std::string kind;
    std::string name;
    int line = 0;
    std::vector<LayoutProperty> properties;
    std::vector<LayoutNode> children;
};
