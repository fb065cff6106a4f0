// The AVX-512 family of the pass: eight 64-bit lanes, one output byte an
// iteration. Compiled with -mavx512f -mavx512vl -mavx512dq -mavx512bw (see
// render/CMakeLists.txt); run only where the processor has all four.
#include "render/pass/PassFamilies.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

// GCC 12's AVX-512 intrinsics pass an "undefined" vector to their masked
// builtins, which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace mapotvar {

namespace {

// One axis of a tile in eight 64-bit lanes, for the AVX-512 pass.
struct TAvx512Axis {
    __m512i Value, Step8, Low, Span, FractionMask, HalfLow, TwoDelta, Half;
    __m128i Shift;

    TAvx512Axis(const TFixedAxis& a, const TTileAxis& t, std::int32_t s, std::int64_t row)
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
    __mmask8 Uncertain(__m512i value) const
    {
        return _mm512_cmpgt_epu64_mask(_mm512_sub_epi64(value, Low), Span) |
               _mm512_cmple_epu64_mask(_mm512_sub_epi64(_mm512_and_si512(value, FractionMask), HalfLow), TwoDelta);
    }

    __m512i Pixel(__m512i value) const { return _mm512_srl_epi64(_mm512_add_epi64(value, Half), Shift); }
};

struct TAvx512Pass : TPassTile {
    explicit TAvx512Pass(const TPassTile& tile) : TPassTile(tile) {}

    // Output row p: eight samples at a time, the rest one by one.
    void Row(std::int32_t p) const
    {
        auto [s, last] = RowSpan(p);
        if (s >= last)
            return;
        std::uint8_t* const row = RowBytes(p);
        if (TileU.Lanes && TileV.Lanes)
            s = BytesAvx512(p, s, last, row);
        SampleOneByOne(p, s, last, row);
    }

    // The samples s .. last - 1 of row p in eight lanes: one output byte an
    // iteration. The bytes at the tile's two ends are shared with the next and
    // the last tile: there only the lanes of this tile are sampled and read,
    // as lanes beyond it lie outside the drift measured for it. Returns last.
    std::int32_t BytesAvx512(std::int32_t p, std::int32_t s, std::int32_t last, std::uint8_t* row) const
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
            // A block may reach past the run at either end (a piecewise
            // run's triangles meet within bytes, as the first tile meets the
            // row's start): it then writes only the run's samples, computing
            // the rest with this tile's sums and dropping them: however few
            // are the run's, a block costs less than bytes gathered one by
            // one at a run's end. The 64 samples must lie in the output row,
            // sample W being its column 0.
            const std::int32_t from = std::max(s - sb, 0), to = std::min(last - sb, 64);
            if (blocks && sb >= blockEnd && sb + 63 <= W && to > from) {
                // Sample sb + i is bit i % 8 of byte 7 - i / 8 of the stored word.
                const std::uint64_t run = (to == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << to) - 1) & (~std::uint64_t(0) << from);
                if (Block64(U, V, block, u, v, row + ((W - sb) >> 3) - 7, __builtin_bswap64(run))) {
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
            // A byte of all eight lanes is stored whole; one shared with the
            // samples of another run (a piecewise run's triangles meet within
            // bytes) keeps their bits.
            if (lanes == 0xFF)
                row[(W - sb) >> 3] = static_cast<std::uint8_t>(byte);
            else
                row[(W - sb) >> 3] |= static_cast<std::uint8_t>(byte);
        }
        return last;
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


        TAvx512Block(const TPassTile& pass, std::int32_t p)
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
    bool Block64(const TAvx512Axis& U, const TAvx512Axis& V, const TAvx512Block& B, __m512i u, __m512i v,
                                 std::uint8_t* bytes, std::uint64_t mine) const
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
            return CollectShared(U, V, ru, rv, rows, bytes, mine);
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
        return Collect(U, V, B, ru, rv, upper, lower, nextRow, bytes, mine);
    }

    // The 64 samples of a block from their mask windows, byte-swapped so that
    // a window holds its column x in bit 63 - x. ru and rv are the sums moved
    // so that a plain shift rounds them (by the window's column; by the top
    // row where the rows are shared), and a fraction within TwoDelta of 0 is a
    // sample in doubt (a half before the move); where no sample is in doubt
    // the moved sums round as the sums do. Shared: rows holds eight picture
    // rows for every byte; else each byte has an upper and a lower row, the
    // lower one taken from nextRow on.
    bool Collect(const TAvx512Axis& U, const TAvx512Axis& V, const TAvx512Block& B, __m512i ru, __m512i rv,
                                 __m512i upper, __m512i lower, __m512i nextRow, std::uint8_t* bytes, std::uint64_t mine) const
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
        Store(bytes, __builtin_bswap64(TransposeBits8x8(bits)), mine);
        return true;
    }

    // The 64 samples of a block that share eight picture rows, rows[i]
    // holding row topRow + i from the window's column on (see Collect for the
    // moved sums ru and rv). Here the lanes are the samples of one output
    // byte, so that each byte comes out as it is stored: no turning over.
    bool CollectShared(const TAvx512Axis& U, const TAvx512Axis& V, __m512i ru, __m512i rv, __m512i rows,
                                       std::uint8_t* bytes, std::uint64_t mine) const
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
        Store(bytes, stored, mine);
        return true;
    }

    // The block's eight bytes, only the bits of mine where it is not all of them.
    static void Store(std::uint8_t* bytes, std::uint64_t stored, std::uint64_t mine)
    {
        if (mine != ~std::uint64_t(0)) {
            std::uint64_t old;
            std::memcpy(&old, bytes, 8);
            stored = (old & ~mine) | (stored & mine);
        }
        std::memcpy(bytes, &stored, 8);
    }
};

} // namespace

void SampleRowsAvx512(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow)
{
    const TAvx512Pass pass(tile);
    for (std::int32_t p = firstRow; p < lastRow; ++p)
        pass.Row(p);
}

} // namespace mapotvar
#endif
