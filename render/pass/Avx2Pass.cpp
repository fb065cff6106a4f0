// The AVX2 family of the pass: four 64-bit lanes. Compiled with -mavx2
// (see render/CMakeLists.txt); run only where the processor has it.
#include "render/pass/PassFamilies.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>
#include <limits>

namespace mapotvar {

namespace {

// One axis of a tile in four 64-bit lanes, for the AVX2 pass: the stepped
// sums of four samples and the narrowed certainty windows.
struct TAvxAxis {
    __m256i Value, Step8, Low, FlippedSpan, FractionMask, HalfLow, FlippedTwoDelta, Half;
    __m128i Shift;

    TAvxAxis(const TFixedAxis& a, const TTileAxis& t, std::int32_t s, std::int64_t row)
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
    static __m256i Above(__m256i a, __m256i flippedB)
    {
        return _mm256_cmpgt_epi64(_mm256_xor_si256(a, _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::min())), flippedB);
    }

    // All ones in a lane whose value is not certain (see TFixedAxis::Certain).
    __m256i Uncertain(__m256i value) const
    {
        const __m256i outside = Above(_mm256_sub_epi64(value, Low), FlippedSpan);
        const __m256i awayFromHalf = Above(_mm256_sub_epi64(_mm256_and_si256(value, FractionMask), HalfLow), FlippedTwoDelta);
        return _mm256_or_si256(outside, _mm256_xor_si256(awayFromHalf, _mm256_set1_epi64x(-1)));
    }

    __m256i Pixel(__m256i value) const { return _mm256_srl_epi64(_mm256_add_epi64(value, Half), Shift); }
};

// Four mask bits for certain lanes (bit j from lane j).
int BlackLanes(const TAvxAxis& U, const TAvxAxis& V, __m256i u, __m256i v, const int* words, __m256i strideWords)
{
    const __m256i column = U.Pixel(u), pictureRow = V.Pixel(v);
    const __m256i index = _mm256_add_epi64(_mm256_mul_epu32(pictureRow, strideWords), _mm256_srli_epi64(column, 5));
    const __m256i word = _mm256_cvtepu32_epi64(_mm256_i64gather_epi32(words, index, 4));
    // Bit b of a mask row (most significant first in each byte) is bit b ^ 7 of its little-endian word.
    const __m256i shift = _mm256_xor_si256(_mm256_and_si256(column, _mm256_set1_epi64x(31)), _mm256_set1_epi64x(7));
    const __m256i bit = _mm256_and_si256(_mm256_srlv_epi64(word, shift), _mm256_set1_epi64x(1));
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(bit, 63)));
}

struct TAvx2Pass : TPassTile {
    explicit TAvx2Pass(const TPassTile& tile) : TPassTile(tile) {}

    // Output row p: single samples up to the first whole output byte (only
    // at the row's start), then eight at a time, the rest one by one.
    void Row(std::int32_t p) const
    {
        auto [s, last] = RowSpan(p);
        if (s >= last)
            return;
        std::uint8_t* const row = RowBytes(p);
        if (TileU.Lanes && TileV.Lanes) {
            for (; s < last && ((W - s) & 7) != 7; ++s)
                row[(W - s) >> 3] |= static_cast<std::uint8_t>(Sample(s, p) << (7 - ((W - s) & 7)));
            s = BytesAvx2(p, s, last, row);
        }
        SampleOneByOne(p, s, last, row);
    }

    // Whole output bytes from s on (s the first sample of a byte): the eight
    // samples of a byte are stepped along the row and tested four lanes at a
    // time; a byte with a lane in doubt is sampled one by one. Returns where
    // it stopped.
    std::int32_t BytesAvx2(std::int32_t p, std::int32_t s, std::int32_t last,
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

        TAvx2Block(const TPassTile& pass, std::int32_t p)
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

    static __m256i Min64(__m256i a, __m256i b) { return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b)); }
    static __m256i Pixel64(__m256i value, __m256i half, __m128i shift)
    {
        return _mm256_srl_epi64(_mm256_add_epi64(value, half), shift);
    }
    static __m256i Max64(__m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, _mm256_cmpgt_epi64(a, b)); }

    // Eight whole output bytes, the samples s .. s + 63 (u, v: the stepped
    // sums of s .. s + 3), written right to left from bytes + 7, where all 64
    // samples lie within 64 columns: every byte then reads the same window
    // column of its one or two picture rows, two plain loads, and its two
    // halves of four lanes come out as its bits are stored. Returns false,
    // writing nothing, where a sample is in doubt or the samples spread wider.
    bool Block64Avx2(const TAvx2Block& B, __m256i u, __m256i v, std::uint8_t* bytes) const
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
        // Moved so that a plain shift rounds them (see Collect in Avx512Pass.cpp), U from the window's column.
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
    bool Block32(const TAvx2Block& B, __m256i u, __m256i v, std::uint8_t* bytes) const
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
        // Moved so that a plain shift rounds them (see Collect in Avx512Pass.cpp).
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
};

} // namespace

void SampleRowsAvx2(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow)
{
    const TAvx2Pass pass(tile);
    for (std::int32_t p = firstRow; p < lastRow; ++p)
        pass.Row(p);
}

} // namespace mapotvar
#endif
