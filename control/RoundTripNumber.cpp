/*
 * Formats doubles as their shortest round-trip text and parses such text back, strictly.
 */
#include "control/RoundTripNumber.h"

#include <charconv>
#include <cmath>

namespace mapotvar {

std::string RoundTripText(double value)
{
    char buffer[32];
    // to_chars with no format gives the shortest text that reads back to the same value; 32
    // characters hold any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> ReadRoundTrip(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const char* first = text.data();
    if (*first == '+') // from_chars refuses a plus sign; people and other programs write one
        ++first;
    double value = 0;
    const auto result = std::from_chars(first, text.data() + text.size(), value);
    // Trailing text, an out-of-range value, infinity or NaN all give nullopt.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace mapotvar
