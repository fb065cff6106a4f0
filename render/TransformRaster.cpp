#include "render/TransformRaster.h"

#include <algorithm>
#include <atomic>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry/Rounding.h"
#include "render/RunErrors.h"

namespace mapotvar {

namespace {

using E = Extended;
using TClock = std::chrono::system_clock;

TClock::time_point LastProgressTime{};

// Columns of a tile: the output row stays in cache while the tile is walked.
constexpr std::int32_t TileColumns = 512;

std::int32_t CheckedSize(E extent, const char* axis)
{
    const std::int64_t size = RoundHalfEven(extent);
    if (size > INT32_MAX || size < INT32_MIN)
        throw ERunError(std::string("Výstupní obrázek je příliš veliký: ") + axis + " " + std::to_string(size) + " bodů");
    return static_cast<std::int32_t>(size);
}

// The per-column and per-row halves of Map for the grid points of the pass:
// every extended product depends on s alone or on p alone.
struct TSampleTables {
    std::vector<E> ColumnU, ColumnV, RowU, RowV; // XX*X(s), YX*X(s), XY*Y(p), YY*Y(p)
    std::vector<double> ColumnUd, ColumnVd, RowUd, RowVd;
    double X0 = 0, Y0 = 0;
    double EpsilonU = 0, EpsilonV = 0;

    TSampleTables(const TMapotvar& T, const TRunSettings& settings, std::int32_t W, std::int32_t H) : X0(T.X0), Y0(T.Y0)
    {
        const E perMetre = settings.PixelsPerMetre;
        ColumnU.resize(static_cast<std::size_t>(W) + 1);
        ColumnV.resize(ColumnU.size());
        for (std::int32_t s = 0; s <= W; ++s) {
            const double gridX = static_cast<double>(E(s) / perMetre + settings.XOd);
            ColumnU[s] = E(T.XX) * gridX;
            ColumnV[s] = E(T.YX) * gridX;
        }
        RowU.resize(static_cast<std::size_t>(H) + 1);
        RowV.resize(RowU.size());
        for (std::int32_t p = 0; p <= H; ++p) {
            const double gridY = static_cast<double>(E(p) / perMetre + settings.YOd);
            RowU[p] = E(T.XY) * gridY;
            RowV[p] = E(T.YY) * gridY;
        }
        const auto toDouble = [](const std::vector<E>& from, std::vector<double>& to, double& largest) {
            to.resize(from.size());
            for (std::size_t k = 0; k < from.size(); ++k) {
                to[k] = static_cast<double>(from[k]);
                largest = std::max(largest, std::fabs(to[k]));
            }
        };
        double cu = 0, cv = 0, ru = 0, rv = 0;
        toDouble(ColumnU, ColumnUd, cu);
        toDouble(ColumnV, ColumnVd, cv);
        toDouble(RowU, RowUd, ru);
        toDouble(RowV, RowVd, rv);
        // The double sum (a + b) + X0 lies within a few units in the last place of
        // the largest term from the extended result; 2^-48 of the magnitudes is a
        // wide margin. Decisions closer than that are made in extended precision.
        EpsilonU = std::ldexp(cu + ru + std::fabs(X0) + 1, -48);
        EpsilonV = std::ldexp(cv + rv + std::fabs(Y0) + 1, -48);
    }

    // Map((X(s), Y(p))) exactly as the transform computes it.
    double ExactU(std::int32_t s, std::int32_t p) const { return static_cast<double>((ColumnU[s] + RowU[p]) + X0); }
    double ExactV(std::int32_t s, std::int32_t p) const { return static_cast<double>((ColumnV[s] + RowV[p]) + Y0); }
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

    TFixedAxis(const std::vector<E>& column, const std::vector<E>& row, double constant, std::int32_t size)
    {
        E largestColumn = 0, largestRow = 0, largestRowTerm = 0;
        for (E value : column)
            largestColumn = std::max(largestColumn, std::fabs(value));
        for (E value : row) {
            largestRow = std::max(largestRow, std::fabs(value + constant));
            largestRowTerm = std::max(largestRowTerm, std::fabs(value));
        }
        const E magnitude = largestColumn + largestRow + size + 2;
        // The exact computation rounds column + row before the constant comes
        // in; where the row term and the constant cancel (a turned sheet far
        // from the grid's origin) that sum is far larger than the result.
        const E roundedMagnitude = largestColumn + largestRowTerm + std::fabs(E(constant)) + magnitude;
        if (!std::isfinite(roundedMagnitude))
            return;
        Fraction = 61 - std::ilogb(magnitude) - 1;
        if (Fraction < 20 || size < 1)
            return; // coordinates too large for the fast path: every sample goes the careful way
        // 2^-F from the two roundings below, the extended roundings of the
        // large intermediate sums, and the final rounding to double.
        const E delta = std::ldexp(E(1), -Fraction) + std::ldexp(roundedMagnitude, -62) + std::ldexp(E(size) + 2, -51);
        const std::int64_t units = static_cast<std::int64_t>(std::ceil(std::ldexp(delta, Fraction))) + 2;
        Column.resize(column.size());
        for (std::size_t k = 0; k < column.size(); ++k)
            Column[k] = std::llrint(std::ldexp(column[k], Fraction));
        Row.resize(row.size());
        for (std::size_t k = 0; k < row.size(); ++k)
            Row[k] = std::llrint(std::ldexp(row[k] + constant, Fraction));
        Low = units;
        const std::int64_t high = std::llrint(std::ldexp(E(size) - E(0.5), Fraction)) - units;
        if (high <= Low)
            return;
        Span = high - Low;
        Half = std::int64_t(1) << (Fraction - 1);
        HalfLow = Half - units;
        TwoDelta = 2 * units;
        FractionMask = (std::int64_t(1) << Fraction) - 1;
        Enabled = true;
    }

    bool Certain(std::int64_t value) const
    {
        return static_cast<std::uint64_t>(value - Low) <= static_cast<std::uint64_t>(Span) &&
               static_cast<std::uint64_t>((value & FractionMask) - HalfLow) > static_cast<std::uint64_t>(TwoDelta);
    }
    std::int64_t Pixel(std::int64_t value) const { return (value + Half) >> Fraction; }

    // Sums below this are certainly below 0; above OutsideHigh, certainly
    // above size - 1/2, which rounds past the last pixel: white either way.
    // (Low is Delta in units, and Low + Span + Low the top one, within a unit.)
    std::int64_t OutsideLow() const { return -Low; }
    std::int64_t OutsideHigh() const { return Span + 3 * Low + 1; }
    bool Outside(std::int64_t value) const { return value < OutsideLow() || value > OutsideHigh(); }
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
    TTileAxis(const TFixedAxis& axis, std::int32_t first, std::int32_t last)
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

    // The sums lie within 2^62 (TFixedAxis's fraction sees to it); 72 steps
    // of 2^55 more stay below 2^63.
    static constexpr std::int64_t MaxLaneStep = std::int64_t(1) << 55;

    // The columns s of [first, last) whose stepped sum in row `row` is not
    // certainly outside the picture; the rest of the row is white.
    std::pair<std::int32_t, std::int32_t> Possible(std::int64_t row, std::int32_t first, std::int32_t last) const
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

    // The stepped sum at column s of row p.
    std::int64_t At(std::int32_t s, std::int64_t row) const { return Anchor + std::int64_t(s - First) * Step + row; }
};

// The colour test of one sample at picture position (u, v), exact arithmetic.
bool ExactSampleIsBlack(double u, double v, const TRunSettings& settings, const TPicture& picture)
{
    if (!(0 <= u && u <= settings.PicWidth && 0 <= v && v <= settings.PicHeight))
        return false;
    return picture.IsBlack(std::lrint(u), std::lrint(v)); // lrint rounds halves to even
}

// Whether a double-precision estimate decides the sample as the exact value
// would; false when it lies within the margin of a bound or a half.
inline bool Decided(double estimate, double epsilon, double limit)
{
    if (estimate < -epsilon || estimate > limit + epsilon)
        return true; // outside either way
    if (std::fabs(estimate) <= epsilon || std::fabs(estimate - limit) <= epsilon)
        return false;
    const double offset = estimate - static_cast<double>(std::lrint(estimate));
    return std::fabs(offset) < 0.5 - epsilon;
}

#if defined(__x86_64__)
// One axis of a tile in four 64-bit lanes, for the AVX2 pass: the stepped
// sums of four samples and the narrowed certainty windows.
struct TAvxAxis {
    __m256i Value, Step8, Low, FlippedSpan, FractionMask, HalfLow, FlippedTwoDelta, Half;
    __m128i Shift;

    __attribute__((target("avx2"))) TAvxAxis(const TFixedAxis& a, const TTileAxis& t, std::int32_t s, std::int64_t row)
        : Value(_mm256_set_epi64x(t.At(s, row) + 3 * t.Step, t.At(s, row) + 2 * t.Step, t.At(s, row) + t.Step, t.At(s, row))),
          Step8(_mm256_set1_epi64x(8 * t.Step)), Low(_mm256_set1_epi64x(t.Low)), FlippedSpan(_mm256_set1_epi64x(Flip(t.Span))),
          FractionMask(_mm256_set1_epi64x(a.FractionMask)), HalfLow(_mm256_set1_epi64x(t.HalfLow)),
          FlippedTwoDelta(_mm256_set1_epi64x(Flip(t.TwoDelta))), Half(_mm256_set1_epi64x(a.Half)), Shift(_mm_cvtsi32_si128(a.Fraction))
    {
    }

    static std::int64_t Flip(std::int64_t value)
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) ^ (std::uint64_t(1) << 63));
    }

    // Unsigned a > b as a signed comparison with both sign bits flipped (b already flipped).
    __attribute__((target("avx2"))) static __m256i Above(__m256i a, __m256i flippedB)
    {
        return _mm256_cmpgt_epi64(_mm256_xor_si256(a, _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::min())), flippedB);
    }

    // All ones in a lane whose value is not certain (see TFixedAxis::Certain).
    __attribute__((target("avx2"))) __m256i Uncertain(__m256i value) const
    {
        const __m256i outside = Above(_mm256_sub_epi64(value, Low), FlippedSpan);
        const __m256i awayFromHalf = Above(_mm256_sub_epi64(_mm256_and_si256(value, FractionMask), HalfLow), FlippedTwoDelta);
        return _mm256_or_si256(outside, _mm256_xor_si256(awayFromHalf, _mm256_set1_epi64x(-1)));
    }

    __attribute__((target("avx2"))) __m256i Pixel(__m256i value) const { return _mm256_srl_epi64(_mm256_add_epi64(value, Half), Shift); }
};

// Four mask bits for certain lanes (bit j from lane j).
__attribute__((target("avx2"))) int BlackLanes(const TAvxAxis& U, const TAvxAxis& V, __m256i u, __m256i v, const int* words,
                                               __m256i strideWords)
{
    const __m256i column = U.Pixel(u), pictureRow = V.Pixel(v);
    const __m256i index = _mm256_add_epi64(_mm256_mul_epu32(pictureRow, strideWords), _mm256_srli_epi64(column, 5));
    const __m256i word = _mm256_cvtepu32_epi64(_mm256_i64gather_epi32(words, index, 4));
    // Bit b of a mask row (most significant first in each byte) is bit b ^ 7 of its little-endian word.
    const __m256i shift = _mm256_xor_si256(_mm256_and_si256(column, _mm256_set1_epi64x(31)), _mm256_set1_epi64x(7));
    const __m256i bit = _mm256_and_si256(_mm256_srlv_epi64(word, shift), _mm256_set1_epi64x(1));
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(bit, 63)));
}

#define MAPOTVAR_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))
// GCC 12's AVX-512 intrinsics pass an "undefined" vector to their masked
// builtins, which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One axis of a tile in eight 64-bit lanes, for the AVX-512 pass.
struct TAvx512Axis {
    __m512i Value, Step8, Low, Span, FractionMask, HalfLow, TwoDelta, Half;
    __m128i Shift;

    MAPOTVAR_AVX512 TAvx512Axis(const TFixedAxis& a, const TTileAxis& t, std::int32_t s, std::int64_t row)
    {
        const std::int64_t base = t.At(s, row);
        Value = _mm512_add_epi64(_mm512_set1_epi64(base),
                                 _mm512_mullo_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(t.Step)));
        Step8 = _mm512_set1_epi64(8 * t.Step);
        Low = _mm512_set1_epi64(t.Low), Span = _mm512_set1_epi64(t.Span);
        FractionMask = _mm512_set1_epi64(a.FractionMask), HalfLow = _mm512_set1_epi64(t.HalfLow);
        TwoDelta = _mm512_set1_epi64(t.TwoDelta), Half = _mm512_set1_epi64(a.Half);
        Shift = _mm_cvtsi32_si128(a.Fraction);
    }

    // A set bit for each lane whose value is not certain (see TFixedAxis::Certain).
    MAPOTVAR_AVX512 __mmask8 Uncertain(__m512i value) const
    {
        return _mm512_cmpgt_epu64_mask(_mm512_sub_epi64(value, Low), Span) |
               _mm512_cmple_epu64_mask(_mm512_sub_epi64(_mm512_and_si512(value, FractionMask), HalfLow), TwoDelta);
    }

    MAPOTVAR_AVX512 __m512i Pixel(__m512i value) const { return _mm512_srl_epi64(_mm512_add_epi64(value, Half), Shift); }
};

// Bit 8r + c of x becomes bit 8c + r: an 8 x 8 bit matrix turned over its diagonal.
inline std::uint64_t TransposeBits8x8(std::uint64_t x)
{
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}
#endif

// Which pass runs: the one asked for, or the next narrower one where the
// processor lacks it.
enum class TPassKind { Scalar, Avx2, Avx512 };

TPassKind ChoosePass(TPassPath requested)
{
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    if (requested == TPassPath::Scalar || !avx2)
        return TPassKind::Scalar;
    if (requested == TPassPath::Avx2 || !avx512)
        return TPassKind::Avx2;
    return TPassKind::Avx512;
#else
    (void)requested;
    return TPassKind::Scalar;
#endif
}

const char* PassKindName(TPassKind kind)
{
    return kind == TPassKind::Avx512 ? "avx512" : kind == TPassKind::Avx2 ? "avx2" : "scalar";
}

struct TPass {
    const TSampleTables& Tables;
    const TFixedAxis& AxisU;
    const TFixedAxis& AxisV;
    const TRunSettings& Settings;
    const TPicture& Picture;
    TOutputBitmap& Bitmap;
    std::int32_t W, H;
    TPassKind Kind = TPassKind::Scalar;
    TTileAxis TileU, TileV; // the tile being walked, stepped

    // The samples the fixed-point sums leave open: the picture's edges, halves, outside.
    bool CarefulSample(std::int32_t s, std::int32_t p) const
    {
        const double u = (Tables.ColumnUd[s] + Tables.RowUd[p]) + Tables.X0;
        const double v = (Tables.ColumnVd[s] + Tables.RowVd[p]) + Tables.Y0;
        if (Decided(u, Tables.EpsilonU, Settings.PicWidth) && Decided(v, Tables.EpsilonV, Settings.PicHeight))
            return u >= 0 && u <= Settings.PicWidth && v >= 0 && v <= Settings.PicHeight &&
                   Picture.IsBlack(std::lrint(u), std::lrint(v));
        return ExactSampleIsBlack(Tables.ExactU(s, p), Tables.ExactV(s, p), Settings, Picture);
    }

    // One sample by the fixed-point sums where they are certain, else carefully.
    std::uint32_t Sample(std::int32_t s, std::int32_t p) const
    {
        if (AxisU.Enabled && AxisV.Enabled) {
            const std::int64_t u = AxisU.Column[s] + AxisU.Row[p], v = AxisV.Column[s] + AxisV.Row[p];
            if (AxisU.Certain(u) && AxisV.Certain(v)) {
                const std::int64_t column = AxisU.Pixel(u), row = AxisV.Pixel(v);
                return (Picture.MaskBits[static_cast<std::size_t>(row) * Picture.MaskStride + static_cast<std::size_t>(column >> 3)] >>
                        (7 - (column & 7))) & 1u;
            }
            if (AxisU.Outside(u) || AxisV.Outside(v))
                return 0;
        }
        return CarefulSample(s, p);
    }

    // Output row p over the columns s = first .. last - 1 (output columns W - s).
    void Row(std::int32_t p, std::int32_t first, std::int32_t last) const
    {
        std::uint8_t* const row = Bitmap.Bits.data() + static_cast<std::size_t>(p) * Bitmap.Stride;
        if (TileU.Enabled && TileV.Enabled) {
            // Samples certainly outside the picture are white, as the bitmap
            // already is: only the part of the row that may show it is walked.
            const auto [uFirst, uLast] = TileU.Possible(AxisU.Row[p], first, last);
            const auto [from, to] = TileV.Possible(AxisV.Row[p], std::max(first, uFirst), std::max(first, uLast));
            if (from >= to)
                return;
            first = from, last = to;
        }
        std::int32_t s = first;
#if defined(__x86_64__)
        if (Kind != TPassKind::Scalar && TileU.Lanes && TileV.Lanes) {
            // Single samples up to the first whole output byte, then eight at a time.
            if (Kind == TPassKind::Avx512) {
                s = BytesAvx512(p, s, last, row);
            } else {
                // Single samples up to the first whole output byte (only at the row's start), then eight at a time.
                for (; s < last && ((W - s) & 7) != 7; ++s)
                    row[(W - s) >> 3] |= static_cast<std::uint8_t>(Sample(s, p) << (7 - ((W - s) & 7)));
                s = BytesAvx2(p, s, last, row);
            }
        }
#endif
        for (; s < last; ++s)
            row[(W - s) >> 3] |= static_cast<std::uint8_t>(Sample(s, p) << (7 - ((W - s) & 7)));
    }

#if defined(__x86_64__)
    // Whole output bytes from s on (s the first sample of a byte): the eight
    // samples of a byte are stepped along the row and tested four lanes at a
    // time; a byte with a lane in doubt is sampled one by one. Returns where
    // it stopped.
    __attribute__((target("avx2"))) std::int32_t BytesAvx2(std::int32_t p, std::int32_t s, std::int32_t last,
                                                            std::uint8_t* row) const
    {
        TAvxAxis U(AxisU, TileU, s, AxisU.Row[p]), V(AxisV, TileV, s, AxisV.Row[p]);
        const int* const words = reinterpret_cast<const int*>(Picture.MaskBits);
        const __m256i strideWords = _mm256_set1_epi64x(static_cast<std::int64_t>(Picture.MaskStride / 4));
        const __m256i fourU = _mm256_set1_epi64x(4 * TileU.Step), fourV = _mm256_set1_epi64x(4 * TileV.Step);
        const __m256i step32U = _mm256_set1_epi64x(32 * TileU.Step), step32V = _mm256_set1_epi64x(32 * TileV.Step);
        // Blocks of four bytes, where a byte's samples span at most two picture rows.
        const bool blocks = BlocksFit();
        const TAvx2Block block(*this, p);
        PrefetchOutputBelow(p, s, last, row);
        std::int32_t blockEnd = s; // a block in doubt leaves its bytes to the loop below
        __m256i u0 = U.Value, v0 = V.Value;
        for (; s + 8 <= last; s += 8, u0 = _mm256_add_epi64(u0, U.Step8), v0 = _mm256_add_epi64(v0, V.Step8)) {
            if (blocks && s >= blockEnd && s + 64 <= last && Block64Avx2(block, u0, v0, row + ((W - s) >> 3) - 7)) {
                s += 56;
                u0 = _mm256_add_epi64(u0, _mm256_sub_epi64(_mm256_add_epi64(step32U, step32U), U.Step8));
                v0 = _mm256_add_epi64(v0, _mm256_sub_epi64(_mm256_add_epi64(step32V, step32V), V.Step8));
                continue;
            }
            if (blocks && s >= blockEnd && s + 32 <= last) {
                if (Block32(block, u0, v0, row + ((W - s) >> 3) - 3)) {
                    s += 24;
                    u0 = _mm256_add_epi64(u0, _mm256_sub_epi64(step32U, U.Step8));
                    v0 = _mm256_add_epi64(v0, _mm256_sub_epi64(step32V, V.Step8));
                    continue;
                }
                blockEnd = s + 32;
            }
            const __m256i u1 = _mm256_add_epi64(u0, fourU), v1 = _mm256_add_epi64(v0, fourV);
            const __m256i doubt = _mm256_or_si256(_mm256_or_si256(U.Uncertain(u0), U.Uncertain(u1)),
                                                  _mm256_or_si256(V.Uncertain(v0), V.Uncertain(v1)));
            std::uint32_t byte;
            if (_mm256_testz_si256(doubt, doubt)) [[likely]] {
                // Sample s + j is output column W - s - j: bit j of the byte, counted from the least significant.
                byte = static_cast<std::uint32_t>(BlackLanes(U, V, u0, v0, words, strideWords) |
                                                  (BlackLanes(U, V, u1, v1, words, strideWords) << 4));
            } else {
                byte = 0;
                for (int j = 0; j < 8; ++j)
                    byte |= Sample(s + j, p) << j;
            }
            row[(W - s) >> 3] = static_cast<std::uint8_t>(byte);
        }
        return s;
    }

    // What Block32 needs of a tile and the picture.
    struct TAvx2Block {
        __m256i ByteU, ByteV; // lane k: 8k steps
        __m256i StepU, StepV, SevenU, SevenV;
        __m256i LowU, LowV, FlippedSpanU, FlippedSpanV; // the tile's range
        __m256i FractionMaskU, FractionMaskV, TwoDeltaPlus1U, TwoDeltaPlus1V;
        __m256i RoundU, RoundV, HalfU, HalfV; // Round: Half + TwoDelta / 2
        __m256i Stride, LastWindowColumn, ByteSwap;
        __m128i ShiftU, ShiftV;
        std::int64_t RowsAhead;
        __m256i FourU, FourV;                    // four steps
        std::int64_t RoundUScalar, RoundVScalar; // Half + TwoDelta / 2
        std::int64_t LastWindow;                 // the last window column that stays inside a mask row

        __attribute__((target("avx2"))) TAvx2Block(const TPass& pass, std::int32_t p)
        {
            FourU = _mm256_set1_epi64x(4 * pass.TileU.Step), FourV = _mm256_set1_epi64x(4 * pass.TileV.Step);
            RoundUScalar = pass.AxisU.Half + pass.TileU.TwoDelta / 2, RoundVScalar = pass.AxisV.Half + pass.TileV.TwoDelta / 2;
            LastWindow = (static_cast<std::int64_t>(pass.Picture.MaskStride) - 8) * 8;
            const bool down = p + 1 >= static_cast<std::int32_t>(pass.AxisV.Row.size()) || pass.AxisV.Row[p + 1] >= pass.AxisV.Row[p];
            RowsAhead = down ? 8 : -2;
            const TTileAxis &u = pass.TileU, &v = pass.TileV;
            ByteU = _mm256_set_epi64x(24 * u.Step, 16 * u.Step, 8 * u.Step, 0);
            ByteV = _mm256_set_epi64x(24 * v.Step, 16 * v.Step, 8 * v.Step, 0);
            StepU = _mm256_set1_epi64x(u.Step), StepV = _mm256_set1_epi64x(v.Step);
            SevenU = _mm256_set1_epi64x(7 * u.Step), SevenV = _mm256_set1_epi64x(7 * v.Step);
            LowU = _mm256_set1_epi64x(u.Low), LowV = _mm256_set1_epi64x(v.Low);
            FlippedSpanU = _mm256_set1_epi64x(TAvxAxis::Flip(u.Span)), FlippedSpanV = _mm256_set1_epi64x(TAvxAxis::Flip(v.Span));
            FractionMaskU = _mm256_set1_epi64x(pass.AxisU.FractionMask), FractionMaskV = _mm256_set1_epi64x(pass.AxisV.FractionMask);
            TwoDeltaPlus1U = _mm256_set1_epi64x(u.TwoDelta + 1), TwoDeltaPlus1V = _mm256_set1_epi64x(v.TwoDelta + 1);
            RoundU = _mm256_set1_epi64x(pass.AxisU.Half + u.TwoDelta / 2), RoundV = _mm256_set1_epi64x(pass.AxisV.Half + v.TwoDelta / 2);
            HalfU = _mm256_set1_epi64x(pass.AxisU.Half), HalfV = _mm256_set1_epi64x(pass.AxisV.Half);
            Stride = _mm256_set1_epi64x(static_cast<std::int64_t>(pass.Picture.MaskStride));
            LastWindowColumn = _mm256_set1_epi64x((static_cast<std::int64_t>(pass.Picture.MaskStride) - 8) * 8);
            const std::int64_t low = 0x0001020304050607, high = 0x08090A0B0C0D0E0F;
            ByteSwap = _mm256_set_epi64x(high, low, high, low);
            ShiftU = _mm_cvtsi32_si128(pass.AxisU.Fraction), ShiftV = _mm_cvtsi32_si128(pass.AxisV.Fraction);
        }
    };

    __attribute__((target("avx2"))) static __m256i Min64(__m256i a, __m256i b) { return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b)); }
    __attribute__((target("avx2"))) static __m256i Pixel64(__m256i value, __m256i half, __m128i shift)
    {
        return _mm256_srl_epi64(_mm256_add_epi64(value, half), shift);
    }
    __attribute__((target("avx2"))) static __m256i Max64(__m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, _mm256_cmpgt_epi64(a, b)); }

    // Eight whole output bytes, the samples s .. s + 63 (u, v: the stepped
    // sums of s .. s + 3), written right to left from bytes + 7, where all 64
    // samples lie within 64 columns: every byte then reads the same window
    // column of its one or two picture rows, two plain loads, and its two
    // halves of four lanes come out as its bits are stored. Returns false,
    // writing nothing, where a sample is in doubt or the samples spread wider.
    __attribute__((target("avx2"))) bool Block64Avx2(const TAvx2Block& B, __m256i u, __m256i v, std::uint8_t* bytes) const
    {
        // The sums are linear along the row: the first and the last sample bound the block.
        const std::int64_t uFirst = _mm_cvtsi128_si64(_mm256_castsi256_si128(u)), uLast = uFirst + 63 * TileU.Step;
        const std::int64_t vFirst = _mm_cvtsi128_si64(_mm256_castsi256_si128(v)), vLast = vFirst + 63 * TileV.Step;
        const auto inside = [](const TTileAxis& axis, std::int64_t value) {
            return static_cast<std::uint64_t>(value - axis.Low) <= static_cast<std::uint64_t>(axis.Span);
        };
        if (!(inside(TileU, uFirst) && inside(TileU, uLast) && inside(TileV, vFirst) && inside(TileV, vLast)))
            return false;
        const std::int64_t c0 = AxisU.Pixel(uFirst), c63 = AxisU.Pixel(uLast);
        const std::int64_t window = std::min(std::min(c0, c63) & ~std::int64_t(7), B.LastWindow);
        if (std::max(c0, c63) - window > 63)
            return false;
        const std::int64_t rowsAhead = std::min(AxisV.Pixel(vFirst), AxisV.Pixel(vLast)) + B.RowsAhead;
        if (rowsAhead >= 0 && rowsAhead + 1 < Picture.Height) {
            const std::uint8_t* line = Picture.MaskBits + static_cast<std::size_t>(rowsAhead) * Picture.MaskStride + (window >> 3);
            _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(line + Picture.MaskStride), _MM_HINT_T0);
        }
        const std::uint8_t* const column = Picture.MaskBits + (window >> 3);
        const auto windowOf = [&](std::int64_t pictureRow) {
            std::uint64_t word;
            std::memcpy(&word, column + static_cast<std::size_t>(pictureRow) * Picture.MaskStride, 8);
            return static_cast<std::int64_t>(__builtin_bswap64(word)); // column window + x in bit 63 - x
        };
        // Moved so that a plain shift rounds them (see Collect), U from the window's column.
        __m256i ru = _mm256_add_epi64(u, _mm256_set1_epi64x(B.RoundUScalar - (window << AxisU.Fraction)));
        __m256i rv = _mm256_add_epi64(v, _mm256_set1_epi64x(B.RoundVScalar));
        __m256i doubt = _mm256_setzero_si256();
        std::uint64_t stored = 0; // byte k at bytes + 7 - k: output columns run the other way
        std::int64_t byteV = vFirst;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k, byteV += 8 * TileV.Step) {
            // This byte's one or two picture rows, from its first and last sample.
            const std::int64_t rowA = AxisV.Pixel(byteV), rowB = AxisV.Pixel(byteV + 7 * TileV.Step);
            const std::int64_t upperRow = std::min(rowA, rowB), lowerRow = std::max(rowA, rowB);
            if (lowerRow - upperRow > 1)
                return false;
            const __m256i upper = _mm256_set1_epi64x(windowOf(upperRow)), lower = _mm256_set1_epi64x(windowOf(lowerRow));
            const __m256i lastOfUpper = _mm256_set1_epi64x(((upperRow + 1) << AxisV.Fraction) - 1);
            std::uint32_t byte = 0;
            for (int half = 0; half < 2; ++half) {
                doubt = _mm256_or_si256(doubt, _mm256_or_si256(_mm256_cmpgt_epi64(B.TwoDeltaPlus1U, _mm256_and_si256(ru, B.FractionMaskU)),
                                                               _mm256_cmpgt_epi64(B.TwoDeltaPlus1V, _mm256_and_si256(rv, B.FractionMaskV))));
                const __m256i word = _mm256_blendv_epi8(upper, lower, _mm256_cmpgt_epi64(rv, lastOfUpper));
                const __m256i at = _mm256_srl_epi64(ru, B.ShiftU); // counted from the window
                byte |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sllv_epi64(word, at)))) << (4 * half);
                ru = _mm256_add_epi64(ru, B.FourU), rv = _mm256_add_epi64(rv, B.FourV);
            }
            stored |= std::uint64_t(byte) << (8 * (7 - k));
        }
        if (!_mm256_testz_si256(doubt, doubt))
            return false;
        std::memcpy(bytes, &stored, 8);
        return true;
    }

    // Four whole output bytes, the samples s .. s + 31 (u, v: the stepped sums
    // of s .. s + 3), written right to left from bytes + 3: Block64 of the
    // AVX-512 pass in four lanes, each byte reading its own two mask windows
    // (two gathers of four for 32 samples). The values compared signed are
    // known to lie between 0 and 2^62 there.
    __attribute__((target("avx2"))) bool Block32(const TAvx2Block& B, __m256i u, __m256i v, std::uint8_t* bytes) const
    {
        const __m256i u0 = _mm256_add_epi64(_mm256_broadcastq_epi64(_mm256_castsi256_si128(u)), B.ByteU);
        const __m256i v0 = _mm256_add_epi64(_mm256_broadcastq_epi64(_mm256_castsi256_si128(v)), B.ByteV);
        const __m256i u7 = _mm256_add_epi64(u0, B.SevenU), v7 = _mm256_add_epi64(v0, B.SevenV);
        // The sums are linear along the row: a byte whose first and last samples lie inside lies inside.
        const __m256i outside =
            _mm256_or_si256(_mm256_or_si256(TAvxAxis::Above(_mm256_sub_epi64(u0, B.LowU), B.FlippedSpanU),
                                            TAvxAxis::Above(_mm256_sub_epi64(u7, B.LowU), B.FlippedSpanU)),
                            _mm256_or_si256(TAvxAxis::Above(_mm256_sub_epi64(v0, B.LowV), B.FlippedSpanV),
                                            TAvxAxis::Above(_mm256_sub_epi64(v7, B.LowV), B.FlippedSpanV)));
        if (!_mm256_testz_si256(outside, outside))
            return false;
        const __m256i firstColumn = Pixel64(u0, B.HalfU, B.ShiftU), lastColumn = Pixel64(u7, B.HalfU, B.ShiftU);
        const __m256i row0 = Pixel64(v0, B.HalfV, B.ShiftV), row7 = Pixel64(v7, B.HalfV, B.ShiftV);
        const __m256i firstRow = Min64(row0, row7), lastRow = Max64(row0, row7);
        // The window starts on a byte, and never runs past the end of a mask row.
        const __m256i window = Min64(_mm256_andnot_si256(_mm256_set1_epi64x(7), Min64(firstColumn, lastColumn)), B.LastWindowColumn);
        const __m256i wide =
            _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_sub_epi64(Max64(firstColumn, lastColumn), window), _mm256_set1_epi64x(63)),
                            _mm256_cmpgt_epi64(_mm256_sub_epi64(lastRow, firstRow), _mm256_set1_epi64x(1)));
        if (!_mm256_testz_si256(wide, wide))
            return false;
        // The rows the band moves into, asked for ahead as in the AVX-512 pass.
        const std::int64_t uFirst = _mm_cvtsi128_si64(_mm256_castsi256_si128(u)), vFirst = _mm_cvtsi128_si64(_mm256_castsi256_si128(v));
        const std::int64_t ahead = std::min(AxisV.Pixel(vFirst), AxisV.Pixel(vFirst + 31 * TileV.Step)) + B.RowsAhead;
        if (ahead >= 0 && ahead + 1 < Picture.Height) {
            const std::int64_t column = std::min(AxisU.Pixel(uFirst), AxisU.Pixel(uFirst + 31 * TileU.Step));
            const std::uint8_t* line = Picture.MaskBits + static_cast<std::size_t>(ahead) * Picture.MaskStride + static_cast<std::size_t>(column >> 3);
            _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(line + Picture.MaskStride), _MM_HINT_T0);
        }
        const __m256i windowByte = _mm256_srli_epi64(window, 3);
        const auto* const mask = reinterpret_cast<const long long*>(Picture.MaskBits);
        // Byte-swapped, a window holds column window + x in bit 63 - x.
        const __m256i upper = _mm256_shuffle_epi8(
            _mm256_i64gather_epi64(mask, _mm256_add_epi64(_mm256_mul_epu32(firstRow, B.Stride), windowByte), 1), B.ByteSwap);
        const __m256i lower = _mm256_shuffle_epi8(
            _mm256_i64gather_epi64(mask, _mm256_add_epi64(_mm256_mul_epu32(lastRow, B.Stride), windowByte), 1), B.ByteSwap);
        // Moved so that a plain shift rounds them (see Collect).
        __m256i ru = _mm256_sub_epi64(_mm256_add_epi64(u0, B.RoundU), _mm256_sll_epi64(window, B.ShiftU));
        __m256i rv = _mm256_add_epi64(v0, B.RoundV);
        const __m256i lastOfFirstRow =
            _mm256_sub_epi64(_mm256_sll_epi64(_mm256_add_epi64(firstRow, _mm256_set1_epi64x(1)), B.ShiftV), _mm256_set1_epi64x(1));
        __m256i doubt = _mm256_setzero_si256();
        std::uint64_t bits = 0; // bit 8j + k: sample j of byte k
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            doubt = _mm256_or_si256(doubt, _mm256_or_si256(_mm256_cmpgt_epi64(B.TwoDeltaPlus1U, _mm256_and_si256(ru, B.FractionMaskU)),
                                                           _mm256_cmpgt_epi64(B.TwoDeltaPlus1V, _mm256_and_si256(rv, B.FractionMaskV))));
            const __m256i word = _mm256_blendv_epi8(upper, lower, _mm256_cmpgt_epi64(rv, lastOfFirstRow));
            const __m256i column = _mm256_srl_epi64(ru, B.ShiftU); // counted from the window
            bits |= std::uint64_t(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_sllv_epi64(word, column)))) << (8 * j);
            ru = _mm256_add_epi64(ru, B.StepU), rv = _mm256_add_epi64(rv, B.StepV);
        }
        if (!_mm256_testz_si256(doubt, doubt))
            return false;
        // Byte k for samples s + 8k ..; output columns run the other way, so the bytes are stored reversed.
        const std::uint32_t stored = __builtin_bswap32(static_cast<std::uint32_t>(TransposeBits8x8(bits)));
        std::memcpy(bytes, &stored, 4);
        return true;
    }

    // The samples s .. last - 1 of row p in eight lanes: one output byte an
    // iteration. The bytes at the tile's two ends are shared with the next and
    // the last tile: there only the lanes of this tile are sampled and read,
    // as lanes beyond it lie outside the drift measured for it. Returns last.
    MAPOTVAR_AVX512 std::int32_t BytesAvx512(std::int32_t p, std::int32_t s, std::int32_t last, std::uint8_t* row) const
    {
        const int into = 7 - ((W - s) & 7); // s lies that far inside the byte that holds it
        std::int32_t sb = s - into;
        TAvx512Axis U(AxisU, TileU, sb, AxisU.Row[p]), V(AxisV, TileV, sb, AxisV.Row[p]);
        const int* const words = reinterpret_cast<const int*>(Picture.MaskBits);
        const __m512i strideWords = _mm512_set1_epi64(static_cast<std::int64_t>(Picture.MaskStride / 4));
        const __m512i low5 = _mm512_set1_epi64(31), seven = _mm512_set1_epi64(7), one = _mm512_set1_epi64(1);
        const __m512i step64U = _mm512_set1_epi64(64 * TileU.Step), step64V = _mm512_set1_epi64(64 * TileV.Step);
        // Blocks of eight bytes, where a byte's samples span at most two picture rows.
        const bool blocks = BlocksFit();
        const TAvx512Block block(*this, p);
        PrefetchOutputBelow(p, std::max(sb, 0), last, row);
        std::int32_t blockEnd = sb; // a block in doubt leaves its bytes to the loop below
        __m512i u = U.Value, v = V.Value;
        for (; sb < last; sb += 8, u = _mm512_add_epi64(u, U.Step8), v = _mm512_add_epi64(v, V.Step8)) {
            if (blocks && sb >= blockEnd && sb >= s && sb + 64 <= last) {
                if (Block64(U, V, block, u, v, row + ((W - sb) >> 3) - 7)) {
                    sb += 56;
                    u = _mm512_add_epi64(u, _mm512_sub_epi64(step64U, U.Step8));
                    v = _mm512_add_epi64(v, _mm512_sub_epi64(step64V, V.Step8));
                    continue;
                }
                blockEnd = sb + 64;
            }
            const __mmask8 lanes = static_cast<__mmask8>((sb + 8 <= last ? 0xFFu : (1u << (last - sb)) - 1) & (0xFFu << (sb < s ? into : 0)));
            std::uint32_t byte;
            const __mmask8 doubt = (U.Uncertain(u) | V.Uncertain(v)) & lanes;
            if (doubt == 0 && lanes == 0xFF) [[likely]] {
                const __m512i column = U.Pixel(u), pictureRow = V.Pixel(v);
                const __m512i index = _mm512_add_epi64(_mm512_mul_epu32(pictureRow, strideWords), _mm512_srli_epi64(column, 5));
                const __m512i word = _mm512_cvtepu32_epi64(_mm512_i64gather_epi32(index, words, 4));
                // Bit b of a mask row (most significant first in each byte) is bit b ^ 7 of its little-endian word.
                const __m512i shift = _mm512_xor_si512(_mm512_and_si512(column, low5), seven);
                byte = _mm512_test_epi64_mask(_mm512_srlv_epi64(word, shift), one);
            } else if (doubt == 0) {
                // A byte shared with another tile: this tile's lanes are read
                // one by one (a masked gather costs more than eight loads).
                alignas(64) std::int64_t columns[8], rows[8];
                _mm512_store_si512(columns, U.Pixel(u));
                _mm512_store_si512(rows, V.Pixel(v));
                byte = 0;
                for (int j = 0; j < 8; ++j)
                    if (lanes & (1u << j))
                        byte |= static_cast<std::uint32_t>(
                                    (Picture.MaskBits[static_cast<std::size_t>(rows[j]) * Picture.MaskStride +
                                                      static_cast<std::size_t>(columns[j] >> 3)] >> (7 - (columns[j] & 7))) & 1)
                                << j;
            } else {
                byte = 0;
                for (int j = 0; j < 8; ++j)
                    if (lanes & (1u << j))
                        byte |= Sample(sb + j, p) << j;
            }
            // Stored whole: the lanes masked out lie outside the output (the
            // row's start) or belong to no sample (its end).
            row[(W - sb) >> 3] = static_cast<std::uint8_t>(byte);
        }
        return last;
    }

    // The output bytes of columns s .. last - 1 four rows below row p, to be
    // written soon: asked for now, they are at hand when written (a 1-bit row
    // of a tile is one or two cache lines, each a trip to memory).
    __attribute__((always_inline)) void PrefetchOutputBelow(std::int32_t p, std::int32_t s, std::int32_t last,
                                                            const std::uint8_t* row) const
    {
        if (p + 4 >= H)
            return;
        const std::uint8_t* below = row + 4 * Bitmap.Stride;
        _mm_prefetch(reinterpret_cast<const char*>(below + ((W - (last - 1)) >> 3)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(below + ((W - s) >> 3)), _MM_HINT_T0);
    }

    // Whether this tile's steps let a byte's samples fall on at most two
    // picture rows and within 64 columns; else blocks would always fail.
    bool BlocksFit() const
    {
        const auto spread = [](std::int64_t step) { return 7 * static_cast<__int128>(step < 0 ? -step : step); };
        return Picture.MaskStride >= 8 && spread(TileV.Step) < (__int128(1) << AxisV.Fraction) &&
               spread(TileU.Step) <= (__int128(48) << AxisU.Fraction);
    }

    // What Block64 needs of a tile and the picture, set once a row.
    struct TAvx512Block {
        __m512i ByteU, ByteV; // lane k: 8k steps
        __m512i StepU, StepV, SevenU, SevenV;
        __m512i RowOffsets; // lane i: i rows
        __m512i ByteSwap;
        std::int64_t Stride, LastWindowColumn, LastTopRow;
        std::int64_t RoundU, RoundV; // Half + TwoDelta / 2
        bool EightRows;
        std::int64_t RowsAhead; // from a block's top row to the first of the two rows to ask for


        MAPOTVAR_AVX512 TAvx512Block(const TPass& pass, std::int32_t p)
        {
            const __m512i k8 = _mm512_set_epi64(56, 48, 40, 32, 24, 16, 8, 0);
            ByteU = _mm512_mullo_epi64(k8, _mm512_set1_epi64(pass.TileU.Step));
            ByteV = _mm512_mullo_epi64(k8, _mm512_set1_epi64(pass.TileV.Step));
            StepU = _mm512_set1_epi64(pass.TileU.Step), StepV = _mm512_set1_epi64(pass.TileV.Step);
            SevenU = _mm512_set1_epi64(7 * pass.TileU.Step), SevenV = _mm512_set1_epi64(7 * pass.TileV.Step);
            Stride = static_cast<std::int64_t>(pass.Picture.MaskStride);
            RowOffsets = _mm512_mullo_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(Stride));
            const std::int64_t low = 0x0001020304050607, high = 0x08090A0B0C0D0E0F;
            ByteSwap = _mm512_set_epi64(high, low, high, low, high, low, high, low);
            // A window never runs past the end of a mask row, nor eight rows past the last.
            LastWindowColumn = (Stride - 8) * 8;
            LastTopRow = pass.Picture.Height - 8;
            EightRows = pass.Picture.Height >= 8;
            RoundU = pass.AxisU.Half + pass.TileU.TwoDelta / 2;
            RoundV = pass.AxisV.Half + pass.TileV.TwoDelta / 2;
            // Rows 8 and 9 below the window when picture rows grow with the
            // output row, else rows 2 and 1 above it. (The AVX2 pass, bound
            // by its gathers, measured no gain from asking ahead.)
            const bool down = p + 1 >= static_cast<std::int32_t>(pass.AxisV.Row.size()) || pass.AxisV.Row[p + 1] >= pass.AxisV.Row[p];
            RowsAhead = down ? 8 : -2;
        }
    };

    // Eight whole output bytes, the samples sb .. sb + 63 (u, v: the stepped
    // sums of sb .. sb + 7), written right to left from bytes + 7. Lane k of
    // every register stands for byte k; the j-th register of a loop for its
    // sample sb + 8k + j. A byte's samples lie within 64 columns on one or two
    // picture rows, so two 64-bit windows of the mask per byte (two gathers of
    // eight in all) hold every bit the 64 samples read, where one gather
    // element per sample would be needed otherwise. The sums are linear along
    // the row, so a byte whose first and last samples lie inside the picture
    // lies inside. Returns false, writing nothing, where a sample is in doubt
    // or a byte spreads wider.
    MAPOTVAR_AVX512 bool Block64(const TAvx512Axis& U, const TAvx512Axis& V, const TAvx512Block& B, __m512i u, __m512i v,
                                 std::uint8_t* bytes) const
    {
        // The sums are linear along the row: the first and the last sample
        // bound the block, and where both lie inside, every sample does.
        const std::int64_t uFirst = _mm_cvtsi128_si64(_mm512_castsi512_si128(u)), uLast = uFirst + 63 * TileU.Step;
        const std::int64_t vFirst = _mm_cvtsi128_si64(_mm512_castsi512_si128(v)), vLast = vFirst + 63 * TileV.Step;
        const auto inside = [](const TTileAxis& axis, std::int64_t value) {
            return static_cast<std::uint64_t>(value - axis.Low) <= static_cast<std::uint64_t>(axis.Span);
        };
        if (!(inside(TileU, uFirst) && inside(TileU, uLast) && inside(TileV, vFirst) && inside(TileV, vLast)))
            return false;
        // Where all 64 samples lie within 64 columns of 8 picture rows, one
        // gather of eight windows on one column serves them all.
        const std::int64_t c0 = AxisU.Pixel(uFirst), c63 = AxisU.Pixel(uLast), r0 = AxisV.Pixel(vFirst), r63 = AxisV.Pixel(vLast);
        const std::int64_t blockWindow = std::min(std::min(c0, c63) & ~std::int64_t(7), B.LastWindowColumn);
        const std::int64_t topRow = std::min(std::min(r0, r63), B.LastTopRow);
        if (B.EightRows && std::max(c0, c63) - blockWindow <= 63 && std::max(r0, r63) - topRow <= 7) {
            // The picture is read along a slanted band that moves a little
            // with each output row: the rows it moves into are asked for now,
            // so that their mask lines come without a stall.
            const std::int64_t ahead = topRow + B.RowsAhead;
            if (ahead >= 0 && ahead + 1 < Picture.Height) {
                const std::uint8_t* line = Picture.MaskBits + ahead * B.Stride + (blockWindow >> 3);
                _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(line + B.Stride), _MM_HINT_T0);
            }
            const __m512i rows = _mm512_shuffle_epi8(
                _mm512_i64gather_epi64(
                    _mm512_add_epi64(B.RowOffsets, _mm512_set1_epi64(topRow * B.Stride + (blockWindow >> 3))), Picture.MaskBits, 1),
                B.ByteSwap);
            // Moved so that a shift gives the window's column and the row counted from topRow.
            const __m512i ru = _mm512_add_epi64(u, _mm512_set1_epi64(B.RoundU - (blockWindow << AxisU.Fraction)));
            const __m512i rv = _mm512_add_epi64(v, _mm512_set1_epi64(B.RoundV - (topRow << AxisV.Fraction)));
            return CollectShared(U, V, ru, rv, rows, bytes);
        }
        const __m512i u0 = _mm512_add_epi64(_mm512_broadcastq_epi64(_mm512_castsi512_si128(u)), B.ByteU);
        const __m512i v0 = _mm512_add_epi64(_mm512_broadcastq_epi64(_mm512_castsi512_si128(v)), B.ByteV);
        const __m512i u7 = _mm512_add_epi64(u0, B.SevenU), v7 = _mm512_add_epi64(v0, B.SevenV);
        const __m512i firstColumn = U.Pixel(u0), lastColumn = U.Pixel(u7);
        const __m512i firstRow = _mm512_min_epu64(V.Pixel(v0), V.Pixel(v7)), lastRow = _mm512_max_epu64(V.Pixel(v0), V.Pixel(v7));
        const __m512i seven = _mm512_set1_epi64(7);
        // The window starts on a byte, and never runs past the end of a mask row.
        const __m512i window =
            _mm512_min_epu64(_mm512_andnot_si512(seven, _mm512_min_epu64(firstColumn, lastColumn)), _mm512_set1_epi64(B.LastWindowColumn));
        if (_mm512_cmpgt_epu64_mask(_mm512_sub_epi64(_mm512_max_epu64(firstColumn, lastColumn), window), _mm512_set1_epi64(63)) |
            _mm512_cmpgt_epu64_mask(_mm512_sub_epi64(lastRow, firstRow), _mm512_set1_epi64(1)))
            return false;
        const __m512i windowByte = _mm512_srli_epi64(window, 3);
        const __m512i stride = _mm512_set1_epi64(B.Stride);
        const __m512i upper = _mm512_shuffle_epi8(
            _mm512_i64gather_epi64(_mm512_add_epi64(_mm512_mul_epu32(firstRow, stride), windowByte), Picture.MaskBits, 1), B.ByteSwap);
        const __m512i lower = _mm512_shuffle_epi8(
            _mm512_i64gather_epi64(_mm512_add_epi64(_mm512_mul_epu32(lastRow, stride), windowByte), Picture.MaskBits, 1), B.ByteSwap);
        const __m512i ru = _mm512_sub_epi64(_mm512_add_epi64(u0, _mm512_set1_epi64(B.RoundU)), _mm512_sll_epi64(window, U.Shift));
        const __m512i rv = _mm512_add_epi64(v0, _mm512_set1_epi64(B.RoundV));
        const __m512i nextRow = _mm512_sll_epi64(_mm512_add_epi64(firstRow, _mm512_set1_epi64(1)), V.Shift);
        return Collect(U, V, B, ru, rv, upper, lower, nextRow, bytes);
    }

    // The 64 samples of a block from their mask windows, byte-swapped so that
    // a window holds its column x in bit 63 - x. ru and rv are the sums moved
    // so that a plain shift rounds them (by the window's column; by the top
    // row where the rows are shared), and a fraction within TwoDelta of 0 is a
    // sample in doubt (a half before the move); where no sample is in doubt
    // the moved sums round as the sums do. Shared: rows holds eight picture
    // rows for every byte; else each byte has an upper and a lower row, the
    // lower one taken from nextRow on.
    MAPOTVAR_AVX512 bool Collect(const TAvx512Axis& U, const TAvx512Axis& V, const TAvx512Block& B, __m512i ru, __m512i rv,
                                 __m512i upper, __m512i lower, __m512i nextRow, std::uint8_t* bytes) const
    {
        // The smallest fraction of all 64 samples, per axis: one compare at
        // the end instead of a chain of sixteen.
        __m512i nearestU = _mm512_set1_epi64(-1), nearestV = nearestU;
        std::uint64_t bits = 0; // bit 8j + k: sample j of byte k
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            nearestU = _mm512_min_epu64(nearestU, _mm512_and_si512(ru, U.FractionMask));
            nearestV = _mm512_min_epu64(nearestV, _mm512_and_si512(rv, V.FractionMask));
            const __m512i word = _mm512_mask_blend_epi64(_mm512_cmpge_epu64_mask(rv, nextRow), upper, lower);
            const __m512i column = _mm512_srl_epi64(ru, U.Shift); // counted from the window
            bits |= std::uint64_t(_mm512_movepi64_mask(_mm512_sllv_epi64(word, column))) << (8 * j);
            ru = _mm512_add_epi64(ru, B.StepU), rv = _mm512_add_epi64(rv, B.StepV);
        }
        if ((_mm512_cmple_epu64_mask(nearestU, U.TwoDelta) | _mm512_cmple_epu64_mask(nearestV, V.TwoDelta)) != 0)
            return false;
        // Byte k for samples sb + 8k .. sb + 8k + 7; output columns run the other way, so the bytes are stored reversed.
        const std::uint64_t stored = __builtin_bswap64(TransposeBits8x8(bits));
        std::memcpy(bytes, &stored, 8);
        return true;
    }

    // The 64 samples of a block that share eight picture rows, rows[i]
    // holding row topRow + i from the window's column on (see Collect for the
    // moved sums ru and rv). Here the lanes are the samples of one output
    // byte, so that each byte comes out as it is stored: no turning over.
    MAPOTVAR_AVX512 bool CollectShared(const TAvx512Axis& U, const TAvx512Axis& V, __m512i ru, __m512i rv, __m512i rows,
                                       std::uint8_t* bytes) const
    {
        __m512i nearestU = _mm512_set1_epi64(-1), nearestV = nearestU;
        std::uint64_t stored = 0; // byte k of the block at bytes + 7 - k: output columns run the other way
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            nearestU = _mm512_min_epu64(nearestU, _mm512_and_si512(ru, U.FractionMask));
            nearestV = _mm512_min_epu64(nearestV, _mm512_and_si512(rv, V.FractionMask));
            const __m512i word = _mm512_permutexvar_epi64(_mm512_srl_epi64(rv, V.Shift), rows);
            const __m512i column = _mm512_srl_epi64(ru, U.Shift); // counted from the window
            stored |= std::uint64_t(_mm512_movepi64_mask(_mm512_sllv_epi64(word, column))) << (8 * (7 - k));
            ru = _mm512_add_epi64(ru, U.Step8), rv = _mm512_add_epi64(rv, V.Step8);
        }
        if ((_mm512_cmple_epu64_mask(nearestU, U.TwoDelta) | _mm512_cmple_epu64_mask(nearestV, V.TwoDelta)) != 0)
            return false;
        std::memcpy(bytes, &stored, 8);
        return true;
    }
#endif

    // Makes the stepped model of the tile s = first .. last - 1.
    void StartTile(std::int32_t first, std::int32_t last)
    {
        TileU = TTileAxis(AxisU, first, last);
        TileV = TTileAxis(AxisV, first, last);
    }
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Clears what the pass left in the columns s0 .. s1 - 1 except the samples
// before (s0, p), so that a stopped pass holds exactly the columns done.
void KeepPrefix(TOutputBitmap& bitmap, std::int32_t W, std::int32_t s0, std::int32_t s1, std::int32_t p)
{
    if (s1 <= s0)
        return;
    // Output columns W - s1 + 1 .. W - s0 - 1 whole, and W - s0 from row p on.
    bitmap.FillWhite(std::int64_t(W) - s1 + 1, 0, s1 - s0 - 1, bitmap.Height);
    bitmap.FillWhite(std::int64_t(W) - s0, p, 1, std::int64_t(bitmap.Height) - p);
}

// The tiles of the pass: 512 columns each, taken in whole output bytes. A
// tile goes on to the end of the byte where its last column lies, and the
// next one starts after that byte; no byte is then written twice, nor read back.
struct TTiles {
    std::int32_t W;
    std::int64_t Count() const { return (std::int64_t(W) + TileColumns) / TileColumns; } // columns s = 0 .. W
    std::int32_t S0(std::int64_t k) const { return static_cast<std::int32_t>(k * TileColumns); }
    std::int32_t S1(std::int64_t k) const { return static_cast<std::int32_t>(std::min<std::int64_t>((k + 1) * TileColumns, std::int64_t(W) + 1)); }
    std::int32_t ByteEnd(std::int32_t s) const { return std::min(s + ((W - s) & 7) + 1, W + 1); }
    // s = 0 (column W) falls outside the output and is dropped.
    std::int32_t First(std::int64_t k) const { return k == 0 ? 1 : ByteEnd(S0(k) - 1); }
    std::int32_t Last(std::int64_t k) const { return ByteEnd(S1(k) - 1); }
};

} // namespace

TRunSettings TRunSettings::From(const TProjectState& state)
{
    TRunSettings settings;
    settings.JtskA = state.JtskA, settings.JtskB = state.JtskB, settings.JtskC = state.JtskC;
    settings.ImgA = state.ImgA, settings.ImgB = state.ImgB, settings.ImgC = state.ImgC;
    settings.XOd = state.XOd, settings.XDo = state.XDo, settings.YOd = state.YOd, settings.YDo = state.YDo;
    settings.PixelsPerMetre = state.PixelsPerMetre;
    settings.PicWidth = state.PicWidth, settings.PicHeight = state.PicHeight;
    return settings;
}

std::pair<std::int32_t, std::int32_t> OutputSize(const TRunSettings& settings)
{
    if (settings.PixelsPerMetre == 0)
        throw ERunError("Počet pixelů na metr je 0: výstupní obrázek nelze spočítat");
    if (settings.PixelsPerMetre < 0)
        throw ERunError("Počet pixelů na metr musí být kladný, je " + std::to_string(settings.PixelsPerMetre));
    const std::int32_t W = CheckedSize((E(settings.XDo) - settings.XOd) * settings.PixelsPerMetre, "šířka");
    const std::int32_t H = CheckedSize((E(settings.YDo) - settings.YOd) * settings.PixelsPerMetre, "výška");
    if (W == 0)
        throw ERunError("Výstupní obrázek má nulovou šířku: zvětšete rozsah X nebo počet pixelů na metr");
    if (W < 0 || H < 0)
        throw ERunError("Výstupní obrázek má záporný rozměr " + std::to_string(W) + " × " + std::to_string(H) +
                        " bodů: hodnota \"od\" musí být menší než \"do\"");
    // A BMP file states its size in 32 bits; the pass counts sides in 32 bits too.
    const std::uint64_t fileBytes = 62 + (std::uint64_t(W) + 31) / 32 * 4 * std::uint64_t(H);
    if (W > MaxOutputSide || H > MaxOutputSide || fileBytes > 0xFFFFFFFFu)
        throw ERunError("Výstupní obrázek " + std::to_string(W) + " × " + std::to_string(H) +
                        " bodů je příliš veliký: soubor BMP smí mít nejvýše 4 GiB a strana nejvýše " +
                        std::to_string(MaxOutputSide) + " bodů. Zmenšete výslednou plochu nebo počet pixelů na metr.");
    return {W, H};
}

void SampleByDefinition(const TRunSettings& settings, const TPicture& picture, TOutputBitmap& bitmap, std::int32_t firstRow,
                        std::int32_t lastRow)
{
    TMapotvar T;
    T.Define(settings.JtskA, settings.JtskB, settings.JtskC, settings.ImgA, settings.ImgB, settings.ImgC);
    const std::int32_t W = bitmap.Width;
    for (std::int32_t p = firstRow; p < lastRow; ++p)
        for (std::int32_t s = 1; s <= W; ++s) {
            const double X = static_cast<double>(E(s) / settings.PixelsPerMetre + settings.XOd);
            const double Y = static_cast<double>(E(p) / settings.PixelsPerMetre + settings.YOd);
            const TRealPoint uv = T.Map({X, Y});
            if (0 <= uv.X && uv.X <= settings.PicWidth && 0 <= uv.Y && uv.Y <= settings.PicHeight &&
                picture.IsBlack(std::llrint(uv.X), std::llrint(uv.Y)))
                bitmap.Set(W - s, p, true);
        }
}

bool ProgressDue()
{
    const auto now = TClock::now();
    const auto elapsed = now > LastProgressTime ? now - LastProgressTime : LastProgressTime - now;
    if (elapsed <= std::chrono::milliseconds(500))
        return false;
    LastProgressTime = TClock::now();
    return true;
}

std::optional<TRunResult> TransformRaster(const TRunSettings& settings, const TPicture& picture, const TRunReports& reports,
                                          const TPassOptions& options)
{
    TMapotvar T;
    T.Define(settings.JtskA, settings.JtskB, settings.JtskC, settings.ImgA, settings.ImgB, settings.ImgC);
    if (!T.Valid)
        return std::nullopt;
    // The bounds of the pass are the settings'; they must be the picture's.
    if (settings.PicWidth != picture.Width || settings.PicHeight != picture.Height)
        throw ERunError("Velikost obrázku v projektu (" + std::to_string(settings.PicWidth) + " × " +
                        std::to_string(settings.PicHeight) + ") neodpovídá načtenému obrázku (" + std::to_string(picture.Width) +
                        " × " + std::to_string(picture.Height) + "); načtěte obrázek znovu");
    const auto size = OutputSize(settings);
    const std::int32_t W = size.first, H = size.second;

    TRunResult result;
    result.Bitmap = TOutputBitmap(W, H);
    if (reports.Start)
        reports.Start(W);
    // The tables take about 80 bytes per column and row: a very wide, very flat output may not get them.
    if ((std::uint64_t(W) + std::uint64_t(H) + 2) * 80 > MemoryAllowance())
        throw ERunError("Pro výpočet obrázku " + std::to_string(W) + " × " + std::to_string(H) + " bodů není dost paměti");
    std::optional<TSampleTables> tables;
    std::optional<TFixedAxis> axisU, axisV;
    try {
        tables.emplace(T, settings, W, H);
        axisU.emplace(tables->ColumnU, tables->RowU, tables->X0, settings.PicWidth);
        axisV.emplace(tables->ColumnV, tables->RowV, tables->Y0, settings.PicHeight);
    } catch (const std::bad_alloc&) {
        throw ERunError("Pro výpočet obrázku " + std::to_string(W) + " × " + std::to_string(H) + " bodů není dost paměti");
    }
    const TPassKind kind = ChoosePass(options.Path);
    result.PassName = PassKindName(kind);
    const TPass pass{*tables, *axisU, *axisV, settings, picture, result.Bitmap, W, H, kind, {}, {}};

    // The rows in bands of at least 128, one thread each, every thread walking
    // all tiles of its band on its own: no thread waits for another until the
    // end. This thread takes the top band, the reports (the window handles
    // its messages in them) and the stop.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t threads = options.Threads > 0 ? options.Threads : cores;
    const auto bands = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min<std::int64_t>(threads, H / 128), 1, 64));
    const auto bandStart = [H, bands](std::int32_t band) { return static_cast<std::int32_t>(std::int64_t(H) * band / bands); };
    const TTiles tiles{W};
    const std::int64_t tileCount = tiles.Count();
    // A helper stops before tile TileLimit; a stop lowers it to the tile where
    // this thread stopped, so that every column before it is done in all bands.
    std::atomic<std::int64_t> tileLimit{tileCount};
    std::atomic<bool> abandon{false};
    std::vector<std::int32_t> reached(static_cast<std::size_t>(bands), 0); // the end of the last tile a helper began
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(bands));
    std::vector<std::pair<std::int32_t, std::int32_t>> ownRows{{0, bandStart(1)}};
    const auto helperWork = [&](std::int32_t band) {
        TPass own = pass;
        const std::int32_t firstRow = bandStart(band), lastRow = bandStart(band + 1);
        for (std::int64_t k = 0; k < tileLimit.load(std::memory_order_acquire); ++k) {
            const std::int32_t first = tiles.First(k), last = tiles.Last(k);
            own.StartTile(first, last);
            reached[static_cast<std::size_t>(band)] = last;
            for (std::int32_t p = firstRow; p < lastRow; ++p) {
                if (abandon.load(std::memory_order_relaxed) || k >= tileLimit.load(std::memory_order_relaxed))
                    return;
                own.Row(p, first, last);
            }
        }
    };
    const auto stopHelpers = [&](std::int64_t limit) {
        tileLimit.store(limit, std::memory_order_release);
        for (std::thread& helper : helpers)
            helper.join();
        helpers.clear();
    };
    for (std::int32_t band = 1; band < bands; ++band) {
        try {
            helpers.emplace_back(helperWork, band);
        } catch (const std::system_error&) {
            ownRows.emplace_back(bandStart(band), bandStart(band + 1)); // no thread to be had: this one does the band
        }
    }
    std::int32_t ownCount = 0;
    for (const auto& [from, to] : ownRows)
        ownCount += to - from;
    const std::int32_t split = ownRows.front().second; // where this thread's own band ends

    TPass own = pass;
    try {
        for (std::int64_t k = 0; k < tileCount; ++k) {
            const std::int32_t s0 = tiles.S0(k), s1 = tiles.S1(k), first = tiles.First(k), last = tiles.Last(k);
            own.StartTile(first, last);
            // Rows p = 0 .. H: the last, past the bitmap, only gives a report its turn.
            std::size_t range = 0;
            std::int32_t p = ownRows[0].first;
            bool stopped = false;
            for (std::int32_t i = 0; i <= ownCount; ++i, ++p) {
                if (range < ownRows.size() && p == ownRows[range].second && ++range < ownRows.size())
                    p = ownRows[range].first;
                if ((i & 15) == 0 && ProgressDue()) {
                    if (reports.Progress)
                        reports.Progress(s0, W);
                    if (reports.StopRequested && reports.StopRequested()) {
                        stopped = true;
                        break;
                    }
                }
                if (i < ownCount && p < H)
                    own.Row(p, first, last);
            }
            const bool stopAfterTile = !stopped && reports.StopRequested && reports.StopRequested();
            if (stopped || stopAfterTile) {
                // The columns done are those before (s0, p), or before s1 after a
                // whole tile, whatever was taken ahead of that; rows done by this
                // thread past its own band count from its band's end.
                stopHelpers(stopped ? k : k + 1);
                std::int32_t end = last;
                for (std::int32_t r : reached)
                    end = std::max(end, r);
                if (stopped)
                    KeepPrefix(result.Bitmap, W, s0, end, std::min(p, split));
                else
                    KeepPrefix(result.Bitmap, W, s1, end, 0);
                result.Stopped = true;
                return result;
            }
        }
    } catch (...) {
        // A report that throws (the window handles its events there) ends
        // the run; the helpers must be done with the bitmap first.
        abandon = true;
        stopHelpers(0);
        throw;
    }
    stopHelpers(tileCount);
    return result;
}

} // namespace mapotvar
