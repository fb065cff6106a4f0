#include "render/TransformRaster.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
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
        E largestColumn = 0, largestRow = 0;
        for (E value : column)
            largestColumn = std::max(largestColumn, std::fabs(value));
        for (E value : row)
            largestRow = std::max(largestRow, std::fabs(value + constant));
        const E magnitude = largestColumn + largestRow + size + 2;
        if (!std::isfinite(magnitude))
            return;
        Fraction = 61 - std::ilogb(magnitude) - 1;
        if (Fraction < 20 || size < 1)
            return; // coordinates too large for the fast path: every sample goes the careful way
        // 2^-F from the two roundings below, the extended roundings of the
        // large intermediate sums, and the final rounding to double.
        const E delta = std::ldexp(E(1), -Fraction) + std::ldexp(magnitude, -62) + std::ldexp(E(size) + 2, -51);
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

struct TPass {
    const TSampleTables& Tables;
    const TFixedAxis& AxisU;
    const TFixedAxis& AxisV;
    const TRunSettings& Settings;
    const TPicture& Picture;
    TOutputBitmap& Bitmap;
    std::int32_t W, H;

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

    // Output row p over the columns s = first .. last - 1 (output columns W - s).
    // Everything the loop reads is held in locals (the output writes could
    // otherwise alias it), and the bits of one output byte are gathered in a
    // register, so that the loop carries no store-to-load dependency.
    void Row(std::int32_t p, std::int32_t first, std::int32_t last) const
    {
        if (first >= last)
            return;
        std::uint8_t* const row = Bitmap.Bits.data() + static_cast<std::size_t>(p) * Bitmap.Stride;
        std::int32_t currentByte = (W - first) >> 3;
        std::uint32_t gathered = 0;
        const auto put = [&](std::int32_t column, std::uint32_t black) {
            const std::int32_t byte = column >> 3;
            if (byte != currentByte) {
                row[currentByte] |= static_cast<std::uint8_t>(gathered);
                gathered = 0;
                currentByte = byte;
            }
            gathered |= black << (7 - (column & 7));
        };
        if (!AxisU.Enabled || !AxisV.Enabled) {
            for (std::int32_t s = first; s < last; ++s)
                put(W - s, CarefulSample(s, p));
            row[currentByte] |= static_cast<std::uint8_t>(gathered);
            return;
        }
        const std::int64_t* const __restrict columnU = AxisU.Column.data();
        const std::int64_t* const __restrict columnV = AxisV.Column.data();
        const std::int64_t rowU = AxisU.Row[p], rowV = AxisV.Row[p];
        const std::uint64_t lowU = AxisU.Low, spanU = AxisU.Span, lowV = AxisV.Low, spanV = AxisV.Span;
        const std::uint64_t halfLowU = AxisU.HalfLow, halfLowV = AxisV.HalfLow;
        const std::uint64_t twoDeltaU = AxisU.TwoDelta, twoDeltaV = AxisV.TwoDelta;
        const std::uint64_t fractionMaskU = AxisU.FractionMask, fractionMaskV = AxisV.FractionMask;
        const std::int64_t halfU = AxisU.Half, halfV = AxisV.Half;
        const int fractionU = AxisU.Fraction, fractionV = AxisV.Fraction;
        const std::uint8_t* const __restrict mask = Picture.MaskBits;
        const std::size_t maskStride = Picture.MaskStride;
        for (std::int32_t s = first; s < last; ++s) {
            const std::uint64_t u = static_cast<std::uint64_t>(columnU[s] + rowU);
            const std::uint64_t v = static_cast<std::uint64_t>(columnV[s] + rowV);
            const bool certain = (u - lowU <= spanU) & (v - lowV <= spanV) & (((u & fractionMaskU) - halfLowU) > twoDeltaU) &
                                 (((v & fractionMaskV) - halfLowV) > twoDeltaV);
            std::uint32_t black;
            if (certain) [[likely]] {
                const std::uint64_t pictureColumn = (u + halfU) >> fractionU, pictureRow = (v + halfV) >> fractionV;
                black = (mask[pictureRow * maskStride + (pictureColumn >> 3)] >> (7 - (pictureColumn & 7))) & 1u;
            } else {
                black = CarefulSample(s, p);
            }
            put(W - s, black);
        }
        row[currentByte] |= static_cast<std::uint8_t>(gathered);
    }
};

// Clears what a tile left in its columns after s0 and in s0 from row p on,
// so that a stopped pass holds exactly the samples before (s0, p).
void KeepPrefix(TOutputBitmap& bitmap, std::int32_t W, std::int32_t s0, std::int32_t s1, std::int32_t p)
{
    for (std::int32_t row = 0; row < bitmap.Height; ++row)
        for (std::int32_t s = s0; s < s1; ++s)
            if (s > s0 || row >= p)
                bitmap.Set(W - s, row, false);
}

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
    const std::int32_t W = CheckedSize((E(settings.XDo) - settings.XOd) * settings.PixelsPerMetre, "šířka");
    const std::int32_t H = CheckedSize((E(settings.YDo) - settings.YOd) * settings.PixelsPerMetre, "výška");
    if (W == 0)
        throw ERunError("Výstupní obrázek má nulovou šířku: zvětšete rozsah X nebo počet pixelů na metr");
    if (W < 0 || H < 0)
        throw ERunError("Výstupní obrázek má záporný rozměr " + std::to_string(W) + " × " + std::to_string(H) +
                        " bodů: hodnota \"od\" musí být menší než \"do\"");
    return {W, H};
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

std::optional<TRunResult> TransformRaster(const TRunSettings& settings, const TPicture& picture, const TRunReports& reports)
{
    TMapotvar T;
    T.Define(settings.JtskA, settings.JtskB, settings.JtskC, settings.ImgA, settings.ImgB, settings.ImgC);
    if (!T.Valid)
        return std::nullopt;
    const auto [W, H] = OutputSize(settings);

    TRunResult result;
    result.Bitmap = TOutputBitmap(W, H);
    if (reports.Start)
        reports.Start(W);
    const TSampleTables tables(T, settings, W, H);
    const TFixedAxis axisU(tables.ColumnU, tables.RowU, tables.X0, settings.PicWidth);
    const TFixedAxis axisV(tables.ColumnV, tables.RowV, tables.Y0, settings.PicHeight);
    const TPass pass{tables, axisU, axisV, settings, picture, result.Bitmap, W, H};

    // Rows below the split go to a second thread, tile by tile; this thread
    // keeps the reports (the window handles its messages in them) and the stop.
    const bool twoThreads = std::thread::hardware_concurrency() > 1 && H >= 256;
    const std::int32_t split = twoThreads ? H / 2 : H;
    std::atomic<bool> abandon{false};

    // Columns s = 0 .. W and rows p = 0 .. H; s = 0 (column W) and p = H fall outside and are dropped.
    for (std::int32_t s0 = 0; s0 <= W; s0 += TileColumns) {
        const std::int32_t s1 = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(s0) + TileColumns, std::int64_t(W) + 1));
        const std::int32_t first = std::max(s0, 1);
        std::thread helper;
        if (twoThreads)
            helper = std::thread([&, s1, first] {
                for (std::int32_t p = split; p < H && !abandon.load(std::memory_order_relaxed); ++p)
                    pass.Row(p, first, s1);
            });
        bool stopped = false;
        std::int32_t p = 0;
        for (; p <= split; ++p) {
            if ((p & 15) == 0 && ProgressDue()) {
                if (reports.Progress)
                    reports.Progress(s0, W);
                if (reports.StopRequested && reports.StopRequested()) {
                    stopped = true;
                    break;
                }
            }
            if (p < H && p < split)
                pass.Row(p, first, s1);
        }
        if (stopped)
            abandon = true;
        if (helper.joinable())
            helper.join();
        if (stopped || (reports.StopRequested && reports.StopRequested())) {
            if (stopped)
                KeepPrefix(result.Bitmap, W, s0, s1, p);
            result.Stopped = true;
            return result;
        }
    }
    return result;
}

} // namespace mapotvar
