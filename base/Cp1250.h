#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mapotvar {

// Files keep their texts in Windows code page 1250; the host speaks UTF-8.
// The five bytes the code page leaves undefined map to the C1 controls of
// the same value, as Windows does, so every byte string survives a round trip.
std::string Cp1250ToUtf8(std::string_view cp1250);

// nullopt when a character has no place in the code page (or the UTF-8 is malformed).
std::optional<std::string> Utf8ToCp1250(std::string_view utf8);

// The UTF-8 text of one code-page byte.
std::string Cp1250CharToUtf8(unsigned char byte);

} // namespace mapotvar
