#include "control/ExactPredicates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gmpxx.h>
#include <optional>

namespace mapotvar {

namespace {

constexpr double Epsilon = 0x1p-53; // half an ulp of 1: the relative error of one rounded operation
constexpr double OrientationBound = (3.0 + 16.0 * Epsilon) * Epsilon;
constexpr double InCircleBound = (10.0 + 96.0 * Epsilon) * Epsilon;
// The bounds hold only without underflow; below this the exact path decides.
constexpr double SmallestTrusted = 0x1p-900;

int Sign(const mpq_class& value) { return sgn(value); }

// A double as Whole * 2^Exponent with Whole odd (or 0) and below 2^53.
struct TDyadic {
    std::int64_t Whole;
    int Exponent;
};

TDyadic Dyadic(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t whole = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased != 0)
        whole |= std::uint64_t(1) << 52;
    if (whole == 0)
        return {0, 0};
    const int zeros = std::countr_zero(whole);
    const auto signedWhole = static_cast<std::int64_t>(whole >> zeros);
    return {bits >> 63 ? -signedWhole : signedWhole, std::max(biased, 1) - 1075 + zeros};
}

// Orientation in 128-bit integers, where the six coordinates are whole
// multiples of one power of two below 2^61 of it: then the differences stay
// below 2^62 and the determinant below 2^125. Points on a grid of samples
// and mesh vertices at grid magnitudes nearly always are; those lying
// exactly on an edge are what the floating filter cannot settle, a few
// times every output row, and GMP costs a hundred times more.
std::optional<int> IntegerOrientation(TRealPoint a, TRealPoint b, TRealPoint c)
{
    const TDyadic values[6] = {Dyadic(a.X), Dyadic(a.Y), Dyadic(b.X), Dyadic(b.Y), Dyadic(c.X), Dyadic(c.Y)};
    int low = 0, high = 0;
    bool any = false;
    for (const TDyadic& v : values) {
        if (v.Whole == 0)
            continue;
        const int top = v.Exponent + std::bit_width(static_cast<std::uint64_t>(v.Whole < 0 ? -v.Whole : v.Whole));
        low = any ? std::min(low, v.Exponent) : v.Exponent;
        high = any ? std::max(high, top) : top;
        any = true;
    }
    if (!any)
        return 0;
    if (high - low > 61)
        return std::nullopt;
    std::int64_t whole[6];
    for (int k = 0; k < 6; ++k)
        whole[k] = values[k].Whole == 0 ? 0 : values[k].Whole * (std::int64_t(1) << (values[k].Exponent - low));
    const __int128 determinant = __int128(whole[0] - whole[4]) * (whole[3] - whole[5]) - __int128(whole[1] - whole[5]) * (whole[2] - whole[4]);
    return (determinant > 0) - (determinant < 0);
}

int ExactOrientation(TRealPoint a, TRealPoint b, TRealPoint c)
{
    if (const std::optional<int> sign = IntegerOrientation(a, b, c))
        return *sign;
    const mpq_class acx = mpq_class(a.X) - c.X, bcx = mpq_class(b.X) - c.X;
    const mpq_class acy = mpq_class(a.Y) - c.Y, bcy = mpq_class(b.Y) - c.Y;
    return Sign(acx * bcy - acy * bcx);
}

int ExactInCircle(TRealPoint a, TRealPoint b, TRealPoint c, TRealPoint d)
{
    const mpq_class adx = mpq_class(a.X) - d.X, ady = mpq_class(a.Y) - d.Y;
    const mpq_class bdx = mpq_class(b.X) - d.X, bdy = mpq_class(b.Y) - d.Y;
    const mpq_class cdx = mpq_class(c.X) - d.X, cdy = mpq_class(c.Y) - d.Y;
    const mpq_class alift = adx * adx + ady * ady;
    const mpq_class blift = bdx * bdx + bdy * bdy;
    const mpq_class clift = cdx * cdx + cdy * cdy;
    return Sign(alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) + clift * (adx * bdy - bdx * ady));
}

} // namespace

int Orientation(TRealPoint a, TRealPoint b, TRealPoint c)
{
    // Plain doubles, not extended: the error bound is proven for double rounding.
    const double left = (a.X - c.X) * (b.Y - c.Y);
    const double right = (a.Y - c.Y) * (b.X - c.X);
    const double det = left - right;
    const double bound = OrientationBound * (std::fabs(left) + std::fabs(right));
    if (bound > SmallestTrusted) {
        if (det > bound)
            return 1;
        if (-det > bound)
            return -1;
    }
    return ExactOrientation(a, b, c);
}

int InCircle(TRealPoint a, TRealPoint b, TRealPoint c, TRealPoint d)
{
    const double adx = a.X - d.X, ady = a.Y - d.Y;
    const double bdx = b.X - d.X, bdy = b.Y - d.Y;
    const double cdx = c.X - d.X, cdy = c.Y - d.Y;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift + (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double bound = InCircleBound * permanent;
    if (bound > SmallestTrusted) {
        if (det > bound)
            return 1;
        if (-det > bound)
            return -1;
    }
    return ExactInCircle(a, b, c, d);
}

} // namespace mapotvar
