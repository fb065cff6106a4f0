#include "control/ExactPredicates.h"

#include <cmath>
#include <gmpxx.h>

namespace mapotvar {

namespace {

constexpr double Epsilon = 0x1p-53; // half an ulp of 1: the relative error of one rounded operation
constexpr double OrientationBound = (3.0 + 16.0 * Epsilon) * Epsilon;
constexpr double InCircleBound = (10.0 + 96.0 * Epsilon) * Epsilon;
// The bounds hold only without underflow; below this the exact path decides.
constexpr double SmallestTrusted = 0x1p-900;

int Sign(const mpq_class& value) { return sgn(value); }

int ExactOrientation(TRealPoint a, TRealPoint b, TRealPoint c)
{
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
