/*
 * Writes JSON text. Utf8Length checks one well-formed UTF-8 sequence, and IsUtf8 and JsonString
 * build on it; JsonString escapes a value and replaces bytes that are not UTF-8. TJsonText appends
 * to Out. Its First stack holds, for each open object or array, whether nothing has been written
 * into it yet. InlineDepth counts open containers whose items stay on one line in indented mode.
 * Every Begin needs a matching End, and Key is what places commas, line breaks and indentation.
 */
#include "app/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mapotvar {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short).
std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    // Past the end it yields 0, which fails every continuation check, so a sequence cut short
    // gives 0.
    const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the allowed range of the second byte
    // C0 and C1 would be overlong two-byte forms, so leads from 0x80 to 0xC1 are refused.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs A0 or more to rule out overlong forms; ED stops at 9F to exclude surrogates, so
        // ED A0 80 gives 0.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs 90 or more against overlong forms, and F4 stops at 8F so nothing passes
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}

} // namespace

// An empty text counts as UTF-8.
bool IsUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// High nibble first, so the byte 0xE9 gives "e9".
std::string HexBytes(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::string JsonString(std::string_view value)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A valid sequence is copied unchanged. A bad byte becomes one U+FFFD and scanning
            // resumes at the next byte, so "\xC3A" gives U+FFFD then "A".
            const std::size_t length = Utf8Length(value, at);
            if (length == 0) {
                out += "\xEF\xBF\xBD"; // U+FFFD for each byte that is not UTF-8
            } else {
                out.append(value.substr(at, length));
                // One short because the loop adds one.
                at += length - 1;
            }
            continue;
        }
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
                out += c;
            }
        }
    }
    return out + "\"";
}

// Writes a comma before every member but the first. In indented mode outside inline containers,
// each member starts a new line indented two spaces per open level; inside them, a space follows
// the comma. An empty key writes no name, as for an array item, and at top level no separator is
// written.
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
    // A container with no members closes right after its opening bracket, as {} on one line. Close
    // needs an open container.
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
    // In indented mode the outermost container ends with a newline.
    if (Indented && First.empty())
        Out += '\n';
}

TJsonText& TJsonText::BeginObject(std::string_view key)
{
    Key(key);
    Out += '{';
    First.push_back(true);
    // A container opened inside an inline one is inline too, and its Close undoes this increment.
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

TJsonText& TJsonText::FileName(std::string_view key, std::string_view name)
{
    Field(key, name);
    // Field has already replaced bad bytes with U+FFFD, so the hex under key + "_bytes" (for
    // example "input_bytes") keeps the exact name.
    if (!IsUtf8(name))
        Field(std::string(key) + "_bytes", HexBytes(name));
    return *this;
}

TJsonText& TJsonText::Field(std::string_view key, double value)
{
    Key(key);
    // JSON has no NaN or infinity, so these are written as null.
    if (!std::isfinite(value)) {
        Out += "null";
        return *this;
    }
    char digits[32];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // which fits in 32 characters.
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
