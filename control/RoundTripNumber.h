#pragma once

// Numbers in the point files: the shortest text that reads back to the same
// double, so a file written and read again gives the transform the same bits.

#include <optional>
#include <string>
#include <string_view>

namespace mapotvar {

std::string RoundTripText(double value);
// The whole text as a finite double ("1e3", "-0.5"); nullopt for anything else.
std::optional<double> ReadRoundTrip(std::string_view text);

} // namespace mapotvar
