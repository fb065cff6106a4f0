#include "render/pass/SampleModel.h"

#include <algorithm>
#include <cmath>

#include "geometry/Geom.h"
#include "picture/Picture.h"
#include "render/TransformRaster.h"

namespace mapotvar {

double SampleGridX(std::int32_t s, const TRunSettings& settings)
{
    return static_cast<double>(E(s) / E(settings.PixelsPerMetre) + settings.XOd);
}

double SampleGridY(std::int32_t p, const TRunSettings& settings)
{
    return static_cast<double>(E(p) / E(settings.PixelsPerMetre) + settings.YOd);
}

namespace {

// The extended tables of T over the given columns and rows, from the grid
// points gridX(s) and gridY(p).
template <typename TGridX, typename TGridY>
void FillExtended(TSampleTables& tables, const TMapotvar& T, std::int32_t W, std::int32_t H, TSampleRange columns, TSampleRange rows,
                  TGridX gridXOf, TGridY gridYOf)
{
    tables.X0 = T.X0, tables.Y0 = T.Y0;
    tables.ColumnU.resize(static_cast<std::size_t>(W) + 1);
    tables.ColumnV.resize(tables.ColumnU.size());
    for (std::int32_t s = columns.First; s <= columns.Last; ++s) {
        const double gridX = gridXOf(s);
        tables.ColumnU[s] = E(T.XX) * gridX;
        tables.ColumnV[s] = E(T.YX) * gridX;
    }
    tables.RowU.resize(static_cast<std::size_t>(H) + 1);
    tables.RowV.resize(tables.RowU.size());
    for (std::int32_t p = rows.First; p <= rows.Last; ++p) {
        const double gridY = gridYOf(p);
        tables.RowU[p] = E(T.XY) * gridY;
        tables.RowV[p] = E(T.YY) * gridY;
    }
}

} // namespace

TSampleTables::TSampleTables(const TMapotvar& T, const TRunSettings& settings, std::int32_t W, std::int32_t H)
{
    FillExtended(*this, T, W, H, {0, W}, {0, H}, [&](std::int32_t s) { return SampleGridX(s, settings); },
                 [&](std::int32_t p) { return SampleGridY(p, settings); });
    FillRest({0, W}, {0, H});
}

void TSampleTables::FillDirect(const TMapotvar& T, const std::vector<double>& gridX, const std::vector<double>& gridY,
                               TSampleRange columns, TSampleRange rows, TFixedAxis& axisU, TFixedAxis& axisV, std::int32_t width,
                               std::int32_t height)
{
    X0 = T.X0, Y0 = T.Y0, XX = T.XX, XY = T.XY, YX = T.YX, YY = T.YY;
    DirectX = gridX.data(), DirectY = gridY.data();
    const E xx = T.XX, xy = T.XY, yx = T.YX, yy = T.YY;
    // The grid points grow with s and p, and a rounded product or sum grows
    // (or falls) with them: the largest sizes of the terms lie at the ends
    // of the ranges, exactly the ones the tables' walks would find.
    const double x0 = gridX[static_cast<std::size_t>(columns.First)], x1 = gridX[static_cast<std::size_t>(columns.Last)];
    const double y0 = gridY[static_cast<std::size_t>(rows.First)], y1 = gridY[static_cast<std::size_t>(rows.Last)];
    const auto larger = [](E a, E b) { return std::max(std::fabs(a), std::fabs(b)); };
    const E scaleU = axisU.Prepare(larger(xx * x0, xx * x1), larger(xy * y0 + T.X0, xy * y1 + T.X0), larger(xy * y0, xy * y1), T.X0, width);
    const E scaleV = axisV.Prepare(larger(yx * x0, yx * x1), larger(yy * y0 + T.Y0, yy * y1 + T.Y0), larger(yy * y0, yy * y1), T.Y0, height);
    const auto largerDouble = [](E a, E b) { return std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b))); };
    EpsilonU = std::ldexp(largerDouble(xx * x0, xx * x1) + largerDouble(xy * y0, xy * y1) + std::fabs(X0) + 1, -48);
    EpsilonV = std::ldexp(largerDouble(yx * x0, yx * x1) + largerDouble(yy * y0, yy * y1) + std::fabs(Y0) + 1, -48);
    ColumnUd.resize(gridX.size()), ColumnVd.resize(gridX.size());
    RowUd.resize(gridY.size()), RowVd.resize(gridY.size());
    axisU.Column.resize(gridX.size()), axisV.Column.resize(gridX.size());
    axisU.Row.resize(gridY.size()), axisV.Row.resize(gridY.size());
    for (std::int32_t k = columns.First; k <= columns.Last; ++k) {
        const E u = xx * gridX[static_cast<std::size_t>(k)], v = yx * gridX[static_cast<std::size_t>(k)];
        ColumnUd[k] = static_cast<double>(u), ColumnVd[k] = static_cast<double>(v);
        if (scaleU != 0)
            axisU.Column[k] = std::llrint(u * scaleU);
        if (scaleV != 0)
            axisV.Column[k] = std::llrint(v * scaleV);
    }
    for (std::int32_t k = rows.First; k <= rows.Last; ++k) {
        const E u = xy * gridY[static_cast<std::size_t>(k)], v = yy * gridY[static_cast<std::size_t>(k)];
        RowUd[k] = static_cast<double>(u), RowVd[k] = static_cast<double>(v);
        if (scaleU != 0)
            axisU.Row[k] = std::llrint((u + T.X0) * scaleU);
        if (scaleV != 0)
            axisV.Row[k] = std::llrint((v + T.Y0) * scaleV);
    }
}

void TSampleTables::FillRest(TSampleRange columns, TSampleRange rows)
{
    const auto toDouble = [](const std::vector<E>& from, std::vector<double>& to, TSampleRange range, double& largest) {
        to.resize(from.size());
        for (std::int32_t k = range.First; k <= range.Last; ++k) {
            to[k] = static_cast<double>(from[k]);
            largest = std::max(largest, std::fabs(to[k]));
        }
    };
    double cu = 0, cv = 0, ru = 0, rv = 0;
    toDouble(ColumnU, ColumnUd, columns, cu);
    toDouble(ColumnV, ColumnVd, columns, cv);
    toDouble(RowU, RowUd, rows, ru);
    toDouble(RowV, RowVd, rows, rv);
    // The double sum (a + b) + X0 lies within a few units in the last place of
    // the largest term from the extended result; 2^-48 of the magnitudes is a
    // wide margin. Decisions closer than that are made in extended precision.
    EpsilonU = std::ldexp(cu + ru + std::fabs(X0) + 1, -48);
    EpsilonV = std::ldexp(cv + rv + std::fabs(Y0) + 1, -48);
}

TFixedAxis::TFixedAxis(const std::vector<E>& column, const std::vector<E>& row, double constant, std::int32_t size)
{
    Fill(column, row, constant, size, {0, static_cast<std::int32_t>(column.size()) - 1},
         {0, static_cast<std::int32_t>(row.size()) - 1});
}

void TFixedAxis::Fill(const std::vector<E>& column, const std::vector<E>& row, double constant, std::int32_t size,
                      TSampleRange columns, TSampleRange rows)
{
    E largestColumn = 0, largestRow = 0, largestRowTerm = 0;
    for (std::int32_t k = columns.First; k <= columns.Last; ++k)
        largestColumn = std::max(largestColumn, std::fabs(column[k]));
    for (std::int32_t k = rows.First; k <= rows.Last; ++k) {
        largestRow = std::max(largestRow, std::fabs(row[k] + constant));
        largestRowTerm = std::max(largestRowTerm, std::fabs(row[k]));
    }
    const E scale = Prepare(largestColumn, largestRow, largestRowTerm, constant, size);
    if (scale == 0)
        return;
    Column.resize(column.size());
    for (std::int32_t k = columns.First; k <= columns.Last; ++k)
        Column[k] = std::llrint(column[k] * scale);
    Row.resize(row.size());
    for (std::int32_t k = rows.First; k <= rows.Last; ++k)
        Row[k] = std::llrint((row[k] + constant) * scale);
}

E TFixedAxis::Prepare(E largestColumn, E largestRow, E largestRowTerm, double constant, std::int32_t size)
{
    Enabled = false;
    const E magnitude = largestColumn + largestRow + size + 2;
    // The exact computation rounds column + row before the constant comes
    // in; where the row term and the constant cancel (a turned sheet far
    // from the grid's origin) that sum is far larger than the result.
    const E roundedMagnitude = largestColumn + largestRowTerm + std::fabs(E(constant)) + magnitude;
    if (!std::isfinite(roundedMagnitude))
        return 0;
    Fraction = 61 - std::ilogb(magnitude) - 1;
    if (Fraction < 20 || size < 1)
        return 0; // coordinates too large for the fast path: every sample goes the careful way
    // 2^-F from the two roundings of the tables' entries, the extended
    // roundings of the large intermediate sums, and the final rounding to double.
    const E scale = std::ldexp(E(1), Fraction); // multiplying by it is ldexp, exactly, and much faster
    const E delta = std::ldexp(E(1), -Fraction) + std::ldexp(roundedMagnitude, -62) + std::ldexp(E(size) + 2, -51);
    const std::int64_t units = static_cast<std::int64_t>(std::ceil(std::ldexp(delta, Fraction))) + 2;
    Low = units;
    const std::int64_t high = std::llrint(std::ldexp(E(size) - E(0.5), Fraction)) - units;
    if (high <= Low)
        return 0;
    Span = high - Low;
    Half = std::int64_t(1) << (Fraction - 1);
    HalfLow = Half - units;
    TwoDelta = 2 * units;
    FractionMask = (std::int64_t(1) << Fraction) - 1;
    Enabled = true;
    return scale;
}

TTileAxis::TTileAxis(const TFixedAxis& axis, std::int32_t first, std::int32_t last)
{
    if (!axis.Enabled || last - first < 2)
        return;
    First = first;
    Anchor = axis.Column[first];
    const std::int64_t rise = axis.Column[last - 1] - Anchor;
    const std::int64_t run = last - 1 - first;
    // The rounded mean step; the drift is measured, not estimated.
    Step = (rise >= 0 ? rise + run / 2 : rise - run / 2) / run;
    std::int64_t drift = 0;
    for (std::int32_t s = first; s < last; ++s) {
        const __int128 stepped = __int128(Anchor) + __int128(s - first) * Step;
        const __int128 off = stepped - axis.Column[s];
        const __int128 size = off < 0 ? -off : off;
        if (size > (__int128(1) << 40))
            return; // far from a straight line: the tables serve this tile
        drift = std::max<std::int64_t>(drift, static_cast<std::int64_t>(size));
    }
    Low = axis.Low + drift;
    Span = axis.Span - 2 * drift;
    HalfLow = axis.HalfLow - drift;
    TwoDelta = axis.TwoDelta + 2 * drift;
    Enabled = Span > 0 && HalfLow > 0;
    OutsideLow = axis.OutsideLow() - drift;
    OutsideHigh = axis.OutsideHigh() + drift;
    Lanes = Enabled && Step >= -MaxLaneStep && Step <= MaxLaneStep;
}

std::pair<std::int32_t, std::int32_t> TTileAxis::Possible(std::int64_t row, std::int32_t first, std::int32_t last) const
{
    // At(s) = base + (s - First) * Step, from OutsideLow to OutsideHigh.
    const __int128 base = __int128(Anchor) + row;
    if (Step == 0)
        return base < OutsideLow || base > OutsideHigh ? std::pair{first, first} : std::pair{first, last};
    // Most rows lie inside whole: the two ends tell, the sum being linear.
    const auto within = [&](std::int32_t s) {
        const __int128 sum = base + __int128(s - First) * Step;
        return sum >= OutsideLow && sum <= OutsideHigh;
    };
    if (first >= last || (within(first) && within(last - 1)))
        return {first, last};
    // Divided in 64 bits where the differences fit, as they do unless the
    // sums come near 2^63 (a 128-bit division is a slow library call).
    const auto floorDiv = [](auto a, auto b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const bool narrow = base >= INT64_MIN && base <= INT64_MAX;
    const auto quotient = [&](std::int64_t limit) -> __int128 { // floor((limit - base) / Step)
        std::int64_t difference;
        if (narrow && !__builtin_sub_overflow(limit, static_cast<std::int64_t>(base), &difference) && difference != INT64_MIN)
            return floorDiv(difference, Step);
        return floorDiv(__int128(limit) - base, __int128(Step));
    };
    const auto ceilQuotient = [&](std::int64_t limit) -> __int128 { // ceil((limit - base) / Step)
        const __int128 q = quotient(limit);
        return __int128(base) + q * Step == limit ? q : q + 1;
    };
    __int128 from, to; // inclusive, relative to First
    if (Step > 0) {
        from = ceilQuotient(OutsideLow);
        to = quotient(OutsideHigh);
    } else {
        from = ceilQuotient(OutsideHigh);
        to = quotient(OutsideLow);
    }
    const __int128 a = std::max<__int128>(first, from + First), b = std::min<__int128>(last, to + First + 1);
    return a < b ? std::pair{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)} : std::pair{first, first};
}

bool ExactSampleIsBlack(double u, double v, const TRunSettings& settings, const TPicture& picture)
{
    if (!(0 <= u && u <= settings.PicWidth && 0 <= v && v <= settings.PicHeight))
        return false;
    return picture.IsBlack(std::lrint(u), std::lrint(v)); // lrint rounds halves to even
}

} // namespace mapotvar
