#pragma once

// What every instruction-set family of the pass works on: the model, the
// picture, the bitmap and the tile being walked, with the one-sample path
// that all of them fall back on where the fixed point leaves a doubt.
//
// The families are compiled with their own target flags. An inline function
// of this header that one of them left out of line could be picked by the
// linker for the others, wide instructions and all; so what they call here is
// always inlined, and the rest (copying, the careful sample) lives in
// PassTile.cpp, compiled for any processor.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "picture/Picture.h"
#include "raster/OutputBitmap.h"
#include "render/pass/SampleModel.h"

namespace mapotvar {

// Samples s = First .. Last - 1 of output row P.
struct TRowRun {
    std::int32_t P, First, Last;
};

// Bit 8r + c of x becomes bit 8c + r: an 8 x 8 bit matrix turned over its diagonal.
[[gnu::always_inline]] inline std::uint64_t TransposeBits8x8(std::uint64_t x)
{
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Whether a double-precision estimate decides the sample as the exact value
// would; false when it lies within the margin of a bound or a half.
[[gnu::always_inline]] inline bool Decided(double estimate, double epsilon, double limit)
{
    if (estimate < -epsilon || estimate > limit + epsilon)
        return true; // outside either way
    if (std::fabs(estimate) <= epsilon || std::fabs(estimate - limit) <= epsilon)
        return false;
    const double offset = estimate - static_cast<double>(std::lrint(estimate));
    return std::fabs(offset) < 0.5 - epsilon;
}

struct TPassTile {
    const TSampleTables& Tables;
    const TFixedAxis& AxisU;
    const TFixedAxis& AxisV;
    const TRunSettings& Settings;
    const TPicture& Picture;
    TOutputBitmap& Bitmap;
    std::int32_t W, H;
    TTileAxis TileU, TileV; // the tile being walked, stepped
    std::int32_t First = 0, Last = 0; // its columns s = First .. Last - 1
    // Where set, row p walks only Runs[p - RunsRow]'s columns of the tile: a
    // piecewise run hands a triangle's rows over in one call, so that the
    // vector loops run on (a call per row cost a third more).
    const TRowRun* Runs = nullptr;
    std::int32_t RunsRow = 0;

    TPassTile(const TSampleTables& tables, const TFixedAxis& axisU, const TFixedAxis& axisV, const TRunSettings& settings,
              const TPicture& picture, TOutputBitmap& bitmap, std::int32_t W, std::int32_t H);
    TPassTile(const TPassTile& other);
    TPassTile& operator=(const TPassTile&) = delete;

    // Makes the stepped model of the tile s = first .. last - 1.
    void StartTile(std::int32_t first, std::int32_t last);

    // The samples the fixed-point sums leave open: the picture's edges, halves, outside.
    bool CarefulSample(std::int32_t s, std::int32_t p) const;
    [[gnu::always_inline]] bool CarefulSampleInline(std::int32_t s, std::int32_t p) const
    {
        const double u = (Tables.ColumnUd[s] + Tables.RowUd[p]) + Tables.X0;
        const double v = (Tables.ColumnVd[s] + Tables.RowVd[p]) + Tables.Y0;
        // The picture's size is the settings' (checked before the pass).
        const double width = Picture.Width, height = Picture.Height;
        if (Decided(u, Tables.EpsilonU, width) && Decided(v, Tables.EpsilonV, height)) {
            if (!(u >= 0 && u <= width && v >= 0 && v <= height))
                return false;
            const std::int64_t column = std::lrint(u), row = std::lrint(v);
            return column < Picture.Width && row < Picture.Height &&
                   ((Picture.MaskBits[static_cast<std::size_t>(row) * Picture.MaskStride + static_cast<std::size_t>(column >> 3)] >>
                     (7 - (column & 7))) & 1u);
        }
        return ExactSampleIsBlack(Tables.ExactU(s, p), Tables.ExactV(s, p), Settings, Picture);
    }

    // One sample by the fixed-point sums where they are certain, else
    // carefully: inline in the scalar family, where it measured a few per
    // cent faster, and a call in the vector ones, which reach it only at a
    // row's ends and in bytes in doubt, and measured faster that way.
    template <bool CarefulInline = false>
    [[gnu::always_inline]] std::uint32_t Sample(std::int32_t s, std::int32_t p) const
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
        return CarefulInline ? CarefulSampleInline(s, p) : CarefulSample(s, p);
    }

    [[gnu::always_inline]] std::uint8_t* RowBytes(std::int32_t p) const
    {
        return Bitmap.Bits.data() + static_cast<std::size_t>(p) * Bitmap.Stride;
    }

    // The columns of the tile that output row p walks: samples certainly
    // outside the picture are white, as the bitmap already is, so only the
    // part of the row that may show it is walked (empty: nothing to do).
    [[gnu::always_inline]] std::pair<std::int32_t, std::int32_t> RowSpan(std::int32_t p) const
    {
        std::int32_t first = First, last = Last;
        if (Runs) {
            const TRowRun& run = Runs[p - RunsRow];
            first = std::max(first, run.First), last = std::min(last, run.Last);
            if (first >= last)
                return {first, first};
        }
        if (!(TileU.Enabled && TileV.Enabled))
            return {first, last};
        const auto [uFirst, uLast] = TileU.Possible(AxisU.Row[p], first, last);
        return TileV.Possible(AxisV.Row[p], std::max(first, uFirst), std::max(first, uLast));
    }

    // Samples s .. last - 1 of row p one at a time (output columns W - s).
    template <bool CarefulInline = false>
    [[gnu::always_inline]] void SampleOneByOne(std::int32_t p, std::int32_t s, std::int32_t last, std::uint8_t* row) const
    {
        for (; s < last; ++s)
            row[(W - s) >> 3] |= static_cast<std::uint8_t>(Sample<CarefulInline>(s, p) << (7 - ((W - s) & 7)));
    }

    // Whether this tile's steps let a byte's samples fall on at most two
    // picture rows and within 64 columns; else blocks would always fail.
    [[gnu::always_inline]] bool BlocksFit() const
    {
        const auto spread = [](std::int64_t step) { return 7 * static_cast<__int128>(step < 0 ? -step : step); };
        return Picture.MaskStride >= 8 && spread(TileV.Step) < (__int128(1) << AxisV.Fraction) &&
               spread(TileU.Step) <= (__int128(48) << AxisU.Fraction);
    }

#if defined(__x86_64__)
    // The output bytes of columns s .. last - 1 four rows below row p, to be
    // written soon: asked for now, they are at hand when written (a 1-bit row
    // of a tile is one or two cache lines, each a trip to memory).
    [[gnu::always_inline]] void PrefetchOutputBelow(std::int32_t p, std::int32_t s, std::int32_t last, const std::uint8_t* row) const
    {
        if (p + 4 >= H)
            return;
        const std::uint8_t* below = row + 4 * Bitmap.Stride;
        _mm_prefetch(reinterpret_cast<const char*>(below + ((W - (last - 1)) >> 3)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(below + ((W - s) >> 3)), _MM_HINT_T0);
    }
#endif
};

} // namespace mapotvar
