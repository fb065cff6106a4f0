#pragma once

#include <string>
#include <string_view>

namespace mapotvar {

// A name of at most 16 code-page-1250 characters; a longer text keeps its
// first 16. Compared byte for byte: case-sensitive, no trimming.
class TShortText {
public:
    static constexpr std::size_t MaxLength = 16;

    TShortText() = default;
    TShortText(std::string_view cp1250) : Bytes(cp1250.substr(0, MaxLength)) {}
    TShortText(const char* cp1250) : TShortText(std::string_view(cp1250)) {}

    const std::string& Text() const { return Bytes; }
    bool Empty() const { return Bytes.empty(); }
    std::size_t Length() const { return Bytes.size(); }

    friend bool operator==(const TShortText&, const TShortText&) = default;

private:
    std::string Bytes;
};

} // namespace mapotvar
