#pragma once

#include <cstdint>
#include <string>

namespace mapotvar {

// A real as fixed-point text with the given number of decimals, the way the
// project file, the menus and the readout write it: "Nan", "+Inf", "-Inf";
// a minus sign whenever the sign bit is set ("-0.000"); digits taken from the
// value rounded to 17 decimals (below 10) or 18 significant digits, then cut
// after the last decimal with the half going away from zero; magnitudes from
// 2^120 up in the exponent form " 1.0E+0040".
std::string FixedText(double value, int decimals = 3);

// Decimal digits with a leading "-" when negative.
std::string IntegerText(std::int64_t value);

} // namespace mapotvar
