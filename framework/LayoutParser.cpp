/*
 * Parses layout text by recursive descent over a one-token lookahead. next reads the token at
 * m_pos into m_token, m_tokenLine, m_tokenText and m_tokenInteger, and every parse step inspects
 * that token and calls next to move past it. parseObject takes a control kind, parseBody takes its
 * name and braced members and recurses for nested controls, and parseValue takes a property's
 * value. Every error goes through fail, which throws ELayoutError with the current token's line,
 * so no partial tree is returned.
 */
#include "framework/LayoutParser.h"

#include "framework/ELayoutError.h"

#include <charconv>

namespace {

bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

LayoutParser::LayoutParser(std::string_view text, std::string source)
    : m_text(text)
    , m_source(std::move(source))
{
}

LayoutNode LayoutParser::Parse()
{
    next();
    if (m_token == Token::End)
        fail("the layout is empty");
    LayoutNode root = parseObject();
    // Anything after the root's closing brace, even a second object, is refused.
    if (m_token != Token::End)
        fail("expected the end of the layout after the form's closing }, found " + describe());
    return root;
}

void LayoutParser::fail(const std::string& problem) const
{
    throw ELayoutError(m_source, m_tokenLine, problem);
}

std::string LayoutParser::describe() const
{
    switch (m_token) {
    case Token::End:
        return "the end of the layout";
    case Token::Name:
        return "'" + m_tokenText + "'";
    case Token::Integer:
        return "the number " + std::to_string(m_tokenInteger);
    case Token::Text:
        return "a text";
    case Token::Equals:
        return "'='";
    case Token::Semicolon:
        return "';'";
    case Token::Open:
        return "'{'";
    case Token::Close:
        return "'}'";
    }
    return {};
}

void LayoutParser::expect(Token token, const char* what)
{
    if (m_token != token)
        fail(std::string("expected ") + what + ", found " + describe());
    next();
}

void LayoutParser::skipBlanks()
{
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        // Lines are counted only here, so m_tokenLine in next is the line on which a token starts.
        if (c == '\n') {
            ++m_line;
            ++m_pos;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++m_pos;
        } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
            while (m_pos < m_text.size() && m_text[m_pos] != '\n')
                ++m_pos;
        } else {
            return;
        }
    }
}

void LayoutParser::next()
{
    skipBlanks();
    m_tokenLine = m_line;
    m_tokenText.clear();
    if (m_pos >= m_text.size()) {
        m_token = Token::End;
        return;
    }
    const char c = m_text[m_pos];
    switch (c) {
    case '=':
        m_token = Token::Equals;
        ++m_pos;
        return;
    case ';':
        m_token = Token::Semicolon;
        ++m_pos;
        return;
    case '{':
        m_token = Token::Open;
        ++m_pos;
        return;
    case '}':
        m_token = Token::Close;
        ++m_pos;
        return;
    case '"':
        readText();
        return;
    default:
        break;
    }
    // A leading '-' always starts a number, so a name can never begin with one.
    if (isDigit(c) || c == '-') {
        readInteger();
        return;
    }
    if (isNameStart(c)) {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
            ++m_pos;
        m_token = Token::Name;
        m_tokenText = std::string(m_text.substr(start, m_pos - start));
        return;
    }
    fail("unexpected character '" + std::string(1, c) + "'");
}

void LayoutParser::readInteger()
{
    const std::size_t start = m_pos;
    if (m_text[m_pos] == '-')
        ++m_pos;
    // Name characters are taken along with digits, so "12px" becomes one token and is refused
    // whole rather than read as 12 followed by a name. "-" alone or "-x" fails as not a number.
    while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
        ++m_pos;
    const std::string_view digits = m_text.substr(start, m_pos - start);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // from_chars reads the minus sign itself. It reports out of range for a value beyond long
    // long, and invalid argument when no digit starts the text.
    const auto [end, error] = std::from_chars(first, last, m_tokenInteger);
    if (error == std::errc::result_out_of_range)
        fail("the number " + std::string(digits) + " is too large");
    if (error != std::errc() || end != last)
        fail("'" + std::string(digits) + "' is not a number");
    m_token = Token::Integer;
}

void LayoutParser::readText()
{
    ++m_pos;
    std::string text;
    while (true) {
        // A text must close on its own line; a raw newline inside the quotes is an error.
        if (m_pos >= m_text.size() || m_text[m_pos] == '\n')
            fail("the text has no closing quote");
        const char c = m_text[m_pos++];
        if (c == '"')
            break;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (m_pos >= m_text.size())
            fail("the text has no closing quote");
        const char escaped = m_text[m_pos++];
        switch (escaped) {
        case '"':
        case '\\':
            text += escaped;
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        default:
            // Only \", \\, \n and \t are known; any other character after a backslash is an error.
            fail("unknown escape \\" + std::string(1, escaped) + " in a text");
        }
    }
    m_token = Token::Text;
    m_tokenText = std::move(text);
}

LayoutNode LayoutParser::parseObject()
{
    LayoutNode node;
    // The object's line is the line of its kind, and it is used in the message for a missing
    // closing brace.
    node.line = m_tokenLine;
    if (m_token != Token::Name)
        fail("expected a control kind, found " + describe());
    node.kind = m_tokenText;
    next();
    return parseBody(std::move(node));
}

// Reads the name and the braced members of an object whose kind is read.
LayoutNode LayoutParser::parseBody(LayoutNode node)
{
    if (m_token != Token::Name)
        fail("expected the name of the " + node.kind + ", found " + describe());
    node.name = m_tokenText;
    next();
    expect(Token::Open, "'{'");
    while (m_token != Token::Close) {
        if (m_token == Token::End)
            fail(node.kind + " " + node.name + " of line " + std::to_string(node.line) + " has no closing }");
        if (m_token != Token::Name)
            fail("expected a property or a control, found " + describe());
        const std::string word = m_tokenText;
        const int line = m_tokenLine;
        next();
        // The token after a member's first word decides what the member is. '=' makes a property,
        // another name makes a nested control of that kind, and anything else is an error.
        if (m_token == Token::Equals) {
            next();
            LayoutProperty property;
            property.name = word;
            property.line = line;
            property.value = parseValue();
            node.properties.push_back(std::move(property));
            // A semicolon after a value is optional and is consumed when present. A stray one
            // elsewhere is refused as neither a property nor a control.
            if (m_token == Token::Semicolon)
                next();
            continue;
        }
        if (m_token != Token::Name) {
            std::string problem = "expected '=' after " + word;
            problem += ", or the name of a " + word;
            problem += ", found " + describe();
            fail(problem);
        }
        LayoutNode child;
        child.kind = word;
        child.line = line;
        node.children.push_back(parseBody(std::move(child)));
    }
    next();
    return node;
}

LayoutValue LayoutParser::parseValue()
{
    LayoutValue value;
    switch (m_token) {
    case Token::Integer:
        value.kind = LayoutValue::Kind::Integer;
        value.integer = m_tokenInteger;
        break;
    case Token::Text:
        value.kind = LayoutValue::Kind::Text;
        value.text = m_tokenText;
        break;
    case Token::Name:
        // The word file followed by a quoted text makes a File value, and file followed by
        // anything else is an error. So file can never stand as a plain name value.
        if (m_tokenText == "file") {
            next();
            if (m_token != Token::Text)
                fail("expected the file's path in quotes after 'file', found " + describe());
            value.kind = LayoutValue::Kind::File;
            value.text = m_tokenText;
            break;
        }
        value.kind = LayoutValue::Kind::Name;
        value.text = m_tokenText;
        break;
    default:
        fail("expected a value, found " + describe());
    }
    next();
    return value;
}
