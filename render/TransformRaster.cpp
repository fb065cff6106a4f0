#include "render/TransformRaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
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
    TOutputBitmap& bitmap = result.Bitmap;
    const double width = settings.PicWidth, height = settings.PicHeight;

    // Columns s = 0 .. W and rows p = 0 .. H; s = 0 (column W) and p = H fall outside and are dropped.
    for (std::int32_t s0 = 0; s0 <= W; s0 += TileColumns) {
        const std::int32_t s1 = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(s0) + TileColumns, std::int64_t(W) + 1));
        for (std::int32_t p = 0; p <= H; ++p) {
            if ((p & 15) == 0 && ProgressDue()) {
                if (reports.Progress)
                    reports.Progress(s0, W);
                if (reports.StopRequested && reports.StopRequested()) {
                    KeepPrefix(bitmap, W, s0, s1, p);
                    result.Stopped = true;
                    return result;
                }
            }
            if (p == H)
                continue; // row H lies outside the bitmap
            const double rowU = tables.RowUd[p], rowV = tables.RowVd[p];
            std::uint8_t* row = bitmap.Bits.data() + static_cast<std::size_t>(p) * bitmap.Stride;
            for (std::int32_t s = std::max(s0, 1); s < s1; ++s) {
                const double u = (tables.ColumnUd[s] + rowU) + tables.X0;
                const double v = (tables.ColumnVd[s] + rowV) + tables.Y0;
                bool black;
                if (Decided(u, tables.EpsilonU, width) && Decided(v, tables.EpsilonV, height)) {
                    black = u >= 0 && u <= width && v >= 0 && v <= height &&
                            picture.IsBlack(std::lrint(u), std::lrint(v));
                } else {
                    black = ExactSampleIsBlack(tables.ExactU(s, p), tables.ExactV(s, p), settings, picture);
                }
                if (black) {
                    const std::int32_t column = W - s;
                    row[column >> 3] |= static_cast<std::uint8_t>(0x80 >> (column & 7));
                }
            }
        }
        if (reports.StopRequested && reports.StopRequested()) {
            result.Stopped = true;
            return result;
        }
    }
    return result;
}

} // namespace mapotvar
