#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mapotvar {

// A JSON text written in the order its fields are given (a report reads top
// down), on one line or indented. Doubles come out in their shortest form
// that reads back to the same double; a NaN or an infinity as null.
class TJsonText {
public:
    explicit TJsonText(bool indented) : Indented(indented) {}

    TJsonText& BeginObject(std::string_view key = {});
    TJsonText& EndObject();
    // A short array of numbers reads best on one line: inlineItems.
    TJsonText& BeginArray(std::string_view key = {}, bool inlineItems = false);
    TJsonText& EndArray();

    TJsonText& Field(std::string_view key, std::string_view value);
    TJsonText& Field(std::string_view key, const char* value) { return Field(key, std::string_view(value)); }
    TJsonText& Field(std::string_view key, double value);
    TJsonText& Field(std::string_view key, std::int64_t value);
    TJsonText& Field(std::string_view key, int value) { return Field(key, std::int64_t(value)); }
    TJsonText& Field(std::string_view key, bool value);
    // A file name holds bytes, not always UTF-8 (a name in code page 1250
    // copied from Windows): the readable text, and beside it key + "_bytes",
    // the exact bytes in hex, whenever the text could not carry them.
    TJsonText& FileName(std::string_view key, std::string_view name);
    TJsonText& Null(std::string_view key);
    // An array element: key empty.
    TJsonText& Value(double value) { return Field({}, value); }

    const std::string& Text() const { return Out; }

private:
    void Key(std::string_view key);
    void Close(char bracket);

    bool Indented;
    std::string Out;
    std::vector<bool> First; // per open bracket: nothing written into it yet
    int InlineDepth = 0;     // open brackets whose items stay on one line
};

// value as a JSON string literal, quotes included. Each byte that is not part
// of well-formed UTF-8 becomes U+FFFD, so the text is always valid JSON.
std::string JsonString(std::string_view value);

bool IsUtf8(std::string_view text);
// Lower-case hex, two digits a byte.
std::string HexBytes(std::string_view bytes);

} // namespace mapotvar
