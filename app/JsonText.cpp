#include "app/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mapotvar {

std::string JsonString(std::string_view value)
{
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c; // UTF-8 passes as it is
            }
        }
    }
    return out + "\"";
}

void TJsonText::Key(std::string_view key)
{
    if (!First.empty()) {
        const bool wasFirst = First.back();
        if (!wasFirst)
            Out += ',';
        First.back() = false;
        if (Indented && InlineDepth == 0)
            Out += '\n' + std::string(2 * First.size(), ' ');
        else if (Indented && !wasFirst)
            Out += ' ';
    }
    if (!key.empty())
        Out += JsonString(key) + (Indented ? ": " : ":");
}

void TJsonText::Close(char bracket)
{
    const bool empty = First.back();
    First.pop_back();
    if (InlineDepth > 0) {
        --InlineDepth;
        Out += bracket;
        return;
    }
    if (Indented && !empty)
        Out += '\n' + std::string(2 * First.size(), ' ');
    Out += bracket;
    if (Indented && First.empty())
        Out += '\n';
}

TJsonText& TJsonText::BeginObject(std::string_view key)
{
    Key(key);
    Out += '{';
    First.push_back(true);
    if (InlineDepth > 0)
        ++InlineDepth;
    return *this;
}

TJsonText& TJsonText::EndObject()
{
    Close('}');
    return *this;
}

TJsonText& TJsonText::BeginArray(std::string_view key, bool inlineItems)
{
    Key(key);
    Out += '[';
    First.push_back(true);
    if (inlineItems || InlineDepth > 0)
        ++InlineDepth;
    return *this;
}

TJsonText& TJsonText::EndArray()
{
    Close(']');
    return *this;
}

TJsonText& TJsonText::Field(std::string_view key, std::string_view value)
{
    Key(key);
    Out += JsonString(value);
    return *this;
}

TJsonText& TJsonText::Field(std::string_view key, double value)
{
    Key(key);
    if (!std::isfinite(value)) {
        Out += "null";
        return *this;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Out.append(digits, end);
    return *this;
}

TJsonText& TJsonText::Field(std::string_view key, std::int64_t value)
{
    Key(key);
    Out += std::to_string(value);
    return *this;
}

TJsonText& TJsonText::Field(std::string_view key, bool value)
{
    Key(key);
    Out += value ? "true" : "false";
    return *this;
}

TJsonText& TJsonText::Null(std::string_view key)
{
    Key(key);
    Out += "null";
    return *this;
}

} // namespace mapotvar
