#pragma once

#include "framework/LayoutNode.h"

#include <string>
#include <string_view>

// Turns layout text into its tree of objects. The text is one object:
//
//     // A comment runs to the end of the line.
//     TForm1 Form1 {
//         Left = 232                          // an integer
//         Caption = "Тарвек"                  // a text; \" \\ \n \t are escapes
//         BorderStyle = bsDialog              // a name: enum key, control or handler
//         TImage Image3 {
//             Picture = file "button.bmp"     // a picture file
//             OnClick = Image3Click; Visible = true
//         }
//     }
//
// A ";" may end a property. Errors throw ELayoutError naming the line.
class LayoutParser {
public:
    LayoutParser(std::string_view text, std::string source);

    LayoutNode Parse();

private:
    enum class Token { End, Name, Integer, Text, Equals, Semicolon, Open, Close };

    void next();
    void skipBlanks();
    void readText();
    void readInteger();
    [[noreturn]] void fail(const std::string& problem) const;
    std::string describe() const;
    void expect(Token token, const char* what);
    LayoutNode parseObject();
    LayoutNode parseBody(LayoutNode node);
    LayoutValue parseValue();

    std::string_view m_text;
    std::string m_source;
    std::size_t m_pos = 0;
    int m_line = 1;

    Token m_token = Token::End;
    int m_tokenLine = 1;
    std::string m_tokenText;
    long long m_tokenInteger = 0;
};
