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
    // rintl follows the current rounding mode, which is round-to-nearest-even;
    // unlike nearbyintl it need not save and restore the exception flags, which
    // nothing here reads, and costs a fraction of the time.
    return CheckedInteger(std::rint(value), value);
}

std::int64_t Truncate(Extended value) { return CheckedInteger(std::trunc(value), value); }

} // namespace mapotvar
