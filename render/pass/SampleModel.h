#pragma once

// The exact model behind the fast pass: a sample's picture position is
// Map((X(s), Y(p))) in extended precision, rounded to doubles. The pass
// decides almost every sample in 64-bit fixed point instead, and only where
// that decision is certain to be the exact one; the margins that make it
// certain are worked out where the axes are built (SampleModel.cpp). Every
// instruction-set family reads this one model.

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/ExtendedPrecision.h"

namespace mapotvar {

class TMapotvar;
class TPicture;
struct TRunSettings;

using E = Extended;

// The grid point of sample (s, p), as the pass stores it: X(s), Y(p).
double SampleGridX(std::int32_t s, const TRunSettings& settings);
double SampleGridY(std::int32_t p, const TRunSettings& settings);

// Columns s or rows p from First to Last, both included.
struct TSampleRange {
    std::int32_t First = 0, Last = -1;
};

struct TFixedAxis;

// The per-column and per-row halves of Map for the grid points of the pass:
// every extended product depends on s alone or on p alone.
struct TSampleTables {
    std::vector<E> ColumnU, ColumnV, RowU, RowV; // XX*X(s), YX*X(s), XY*Y(p), YY*Y(p)
    std::vector<double> ColumnUd, ColumnVd, RowUd, RowVd;
    double X0 = 0, Y0 = 0;
    double EpsilonU = 0, EpsilonV = 0;

    TSampleTables(const TMapotvar& T, const TRunSettings& settings, std::int32_t W, std::int32_t H);
    TSampleTables() = default;

    // The doubles, the margins and both fixed-point axes of T over the given
    // columns and rows in one walk, without the extended tables: the exact
    // value of a sample is then computed from T's coefficients where asked
    // (a piecewise run fills once per triangle and asks rarely).
    void FillDirect(const TMapotvar& T, const std::vector<double>& gridX, const std::vector<double>& gridY, TSampleRange columns,
                    TSampleRange rows, TFixedAxis& axisU, TFixedAxis& axisV, std::int32_t width, std::int32_t height);

    // Map((X(s), Y(p))) exactly as the transform computes it.
    [[gnu::always_inline]] double ExactU(std::int32_t s, std::int32_t p) const
    {
        if (DirectX)
            return static_cast<double>((E(XX) * DirectX[s] + E(XY) * DirectY[p]) + X0);
        return static_cast<double>((ColumnU[s] + RowU[p]) + X0);
    }
    [[gnu::always_inline]] double ExactV(std::int32_t s, std::int32_t p) const
    {
        if (DirectX)
            return static_cast<double>((E(YX) * DirectX[s] + E(YY) * DirectY[p]) + Y0);
        return static_cast<double>((ColumnV[s] + RowV[p]) + Y0);
    }

private:
    void FillRest(TSampleRange columns, TSampleRange rows); // the doubles and the margins
    // Set by FillDirect: T's coefficients and the grid points, in place of the extended tables.
    double XX = 0, XY = 0, YX = 0, YY = 0;
    const double *DirectX = nullptr, *DirectY = nullptr;
};

// One picture axis in fixed point: Column[s] + Row[p] is the picture
// coordinate times 2^Fraction, within Delta units of the exact result. Where
// the sum lies at least Delta inside [0, size - 1/2] and at least Delta away
// from a half, the rounded pixel is certain and needs no extended arithmetic.
struct TFixedAxis {
    bool Enabled = false;
    int Fraction = 0;
    std::vector<std::int64_t> Column, Row;
    std::int64_t Low = 0, Span = 0, Half = 0, HalfLow = 0, TwoDelta = 0, FractionMask = 0;

    TFixedAxis(const std::vector<E>& column, const std::vector<E>& row, double constant, std::int32_t size);
    TFixedAxis() = default;

    // The axis over the given columns and rows of the tables only.
    void Fill(const std::vector<E>& column, const std::vector<E>& row, double constant, std::int32_t size, TSampleRange columns,
              TSampleRange rows);

    // What Fill decides before it fills, from the largest sizes of the
    // column terms, of the row terms plus the constant, and of the row
    // terms: the fraction and the windows. Returns the scale of the tables'
    // entries, or 0 where the fast path cannot serve (Enabled stays false).
    E Prepare(E largestColumn, E largestRow, E largestRowTerm, double constant, std::int32_t size);

    [[gnu::always_inline]] bool Certain(std::int64_t value) const
    {
        return static_cast<std::uint64_t>(value - Low) <= static_cast<std::uint64_t>(Span) &&
               static_cast<std::uint64_t>((value & FractionMask) - HalfLow) > static_cast<std::uint64_t>(TwoDelta);
    }
    [[gnu::always_inline]] std::int64_t Pixel(std::int64_t value) const { return (value + Half) >> Fraction; }

    // Sums below this are certainly below 0; above OutsideHigh, certainly
    // above size - 1/2, which rounds past the last pixel: white either way.
    // (Low is Delta in units, and Low + Span + Low the top one, within a unit.)
    [[gnu::always_inline]] std::int64_t OutsideLow() const { return -Low; }
    [[gnu::always_inline]] std::int64_t OutsideHigh() const { return Span + 3 * Low + 1; }
    [[gnu::always_inline]] bool Outside(std::int64_t value) const { return value < OutsideLow() || value > OutsideHigh(); }
};

// One axis over the columns of one tile, stepped instead of looked up: the
// fixed-point column term is taken as Anchor + (s - First) * Step, which
// differs from the table by at most Drift units. The certainty windows are
// narrowed by that drift, so a sample certain by the stepped sum is certain by
// the table's sum too, and both give the same pixel.
struct TTileAxis {
    bool Enabled = false;
    // The vector paths start up to 7 samples before a tile and step up to 64
    // at a time: Step times 72 must stay far inside 64 bits. Only a sample
    // spanning a good part of the picture's range (an output a few columns
    // wide) steps that far; such a tile is sampled one by one.
    bool Lanes = false;
    std::int32_t First = 0;
    std::int64_t Anchor = 0, Step = 0;
    std::int64_t Low = 0, Span = 0, HalfLow = 0, TwoDelta = 0; // TFixedAxis's, narrowed by the drift
    std::int64_t OutsideLow = 0, OutsideHigh = 0;              // TFixedAxis's, widened by the drift

    TTileAxis() = default;
    TTileAxis(const TFixedAxis& axis, std::int32_t first, std::int32_t last);

    // The sums lie within 2^62 (TFixedAxis's fraction sees to it); 72 steps
    // of 2^55 more stay below 2^63.
    static constexpr std::int64_t MaxLaneStep = std::int64_t(1) << 55;

    // The columns s of [first, last) whose stepped sum in row `row` is not
    // certainly outside the picture; the rest of the row is white.
    std::pair<std::int32_t, std::int32_t> Possible(std::int64_t row, std::int32_t first, std::int32_t last) const;

    // The stepped sum at column s of row p.
    [[gnu::always_inline]] std::int64_t At(std::int32_t s, std::int64_t row) const { return Anchor + std::int64_t(s - First) * Step + row; }
};

// The colour test of one sample at picture position (u, v), exact arithmetic.
bool ExactSampleIsBlack(double u, double v, const TRunSettings& settings, const TPicture& picture);

} // namespace mapotvar
