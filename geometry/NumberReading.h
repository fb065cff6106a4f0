#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mapotvar {

// Why a text gave no number: not written as one, or written as one too large.
enum class TNumberFault { NotANumber, OutOfRange };

// Reads a real: "" gives 0; leading blanks (code 32 only) are skipped; then
// [+-] digits [. digits] [(E|e) [+-] digits], with at least one digit before
// the exponent, and nothing after. nullopt when the text does not convert,
// including a value too large for a double (an infinity would poison a run).
// fault, when given, receives the reason of a nullopt.
std::optional<double> ReadRealText(std::string_view text, TNumberFault* fault = nullptr);

// Reads a 32-bit integer: "" gives 0; leading blanks skipped; [+-] digits, or
// hexadecimal after "$", "x", "X", "0x" or "0X" with no sign; the value must
// fit -2147483648 .. 2147483647. nullopt otherwise.
std::optional<std::int32_t> ReadInt32Text(std::string_view text, TNumberFault* fault = nullptr);

} // namespace mapotvar
