#include "geometry/Rounding.h"

#include <cmath>
#include <string>

#include "base/Errors.h"

namespace mapotvar {

namespace {
// 2^63 is exact in long double; the valid range is [-2^63, 2^63).
constexpr Extended TwoTo63 = 9223372036854775808.0L;

std::int64_t CheckedInteger(Extended whole, Extended original)
{
    if (!(whole >= -TwoTo63 && whole < TwoTo63))
        throw ENumberError("Číslo " + std::to_string(static_cast<double>(original)) + " nelze převést na celé číslo");
    return static_cast<std::int64_t>(whole);
}
} // namespace

std::int64_t RoundHalfEven(Extended value)
{
    // nearbyintl follows the current rounding mode, which is round-to-nearest-even.
    return CheckedInteger(std::nearbyint(value), value);
}

std::int64_t Truncate(Extended value) { return CheckedInteger(std::trunc(value), value); }

} // namespace mapotvar
