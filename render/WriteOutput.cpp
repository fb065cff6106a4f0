/*
 * Maps grid points to output pixels, burns grid crosses, polygon lines and named points into the
 * bitmap, then saves it through an atomic file. The X axis is mirrored against the bitmap width
 * throughout. DrawAnnotations runs before the file is written, so the saved image carries the
 * marks.
 */
#include "render/WriteOutput.h"

#include <cmath>
#include <optional>

#include "geometry/FixedText.h"
#include "geometry/Rounding.h"
#include "base/AtomicFile.h"
#include "render/BitmapFont.h"
#include "output/WriteOutputFile.h"

namespace mapotvar {

namespace {

using E = Extended;

// A rounded drawing position, or nothing for one too far out to represent:
// such an element is skipped instead of costing the user the whole run.
std::optional<std::int64_t> Rounded(double value)
{
    constexpr double Limit = 4.0e18;
    // The negated test also rejects NaN. The limit stays below the int64 range of about 9.2e18, so
    // rounding cannot overflow.
    if (!(std::fabs(value) < Limit))
        return std::nullopt;
    return RoundHalfEven(value);
}

} // namespace

TRealPoint OutputPosition(TRealPoint gridPoint, const TRunSettings& settings, std::int32_t W)
{
    // Grid X grows to the left, so X equal to XOd lands on column W. For example, with W = 1000, X
    // - XOd = 2 m and 100 px/m, x = 800.
    const double x = static_cast<double>(W - (E(gridPoint.X) - settings.XOd) * settings.PixelsPerMetre);
    const double y = static_cast<double>((E(gridPoint.Y) - settings.YOd) * settings.PixelsPerMetre);
    return {x, y};
}

void DrawAnnotations(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon)
{
    const std::int32_t W = bitmap.Width, H = bitmap.Height;
    const E perMetre = settings.PixelsPerMetre;

    // Crosses every 500 output pixels, the first in the top-right corner.
    const std::int64_t columns = RoundHalfEven(E(W) / 500), rows = RoundHalfEven(E(H) / 500);
    for (std::int64_t i = 0; i <= columns; ++i)
        for (std::int64_t j = 0; j <= rows; ++j) {
            std::int64_t gx = 500 * i;
            const std::int64_t gy = 500 * j;
            // This uses the offset before mirroring. Column W - gx inverts OutputPosition to X =
            // XOd + gx / PixelsPerMetre.
            const double gridX = static_cast<double>(E(gx) / perMetre + settings.XOd);
            const double gridY = static_cast<double>(E(gy) / perMetre + settings.YOd);
            gx = W - gx; // grid X grows to the left
            // Pairs of adjacent lines make each cross two pixels thick.
            bitmap.Line(gx - 5, gy - 1, gx + 5, gy - 1);
            bitmap.Line(gx - 5, gy, gx + 5, gy);
            bitmap.Line(gx, gy - 5, gx, gy + 5);
            bitmap.Line(gx - 1, gy - 5, gx - 1, gy + 5);
            const auto labelX = Rounded(gridX), labelY = Rounded(gridY);
            if (labelX && labelY)
                DrawText(bitmap, gx, gy, "[" + IntegerText(*labelX) + "," + IntegerText(*labelY) + "]", false);
        }

    for (const TPolygonLine& line : polygon.Lines) {
        const TPolygonPoint* from = polygon.PointAt(line.FromIndex);
        const TPolygonPoint* to = polygon.PointAt(line.ToIndex);
        if (!from || !to)
            continue; // names a point the polygon file does not define
        const TRealPoint a = OutputPosition({from->X, from->Y}, settings, W);
        const TRealPoint b = OutputPosition({to->X, to->Y}, settings, W);
        // Unlike points, lines get no bounds test. Only an end that cannot be rounded drops the
        // line.
        const auto ax = Rounded(a.X), ay = Rounded(a.Y), bx = Rounded(b.X), by = Rounded(b.Y);
        if (ax && ay && bx && by)
            bitmap.Line(*ax, *ay, *bx, *by);
    }

    for (const TPolygonPoint& point : polygon.Points) {
        const TRealPoint at = OutputPosition({point.X, point.Y}, settings, W);
        // Bounds are inclusive, and the negated form also drops NaN positions.
        if (!(0 <= at.X && at.X <= W && 0 <= at.Y && at.Y <= H))
            continue;
        const std::int64_t rx = RoundHalfEven(at.X), ry = RoundHalfEven(at.Y);
        bitmap.Line(rx - 5, ry, rx + 5, ry);
        bitmap.Line(rx, ry - 5, rx, ry + 5);
        DrawText(bitmap, rx + 5, ry - 15, point.Name.Text(), true);
    }
}

void WriteOutput(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon, const std::string& fileName)
{
    DrawAnnotations(bitmap, settings, polygon);
    TAtomicFile file(fileName);
    WriteOutputFile(bitmap, settings, file);
    // Reached only if writing did not throw, so a failed write never replaces the previous file.
    file.Commit();
}

void WriteOutputFile(const TOutputBitmap& bitmap, const TRunSettings& settings, TAtomicFile& file, const TOutputOptions& options)
{
    // The placement is built from the same origin, scale and width that OutputPosition uses.
    WriteOutputFile(bitmap, OutputPlacement(settings.XOd, settings.YOd, settings.PixelsPerMetre, bitmap.Width), file, options);
}

} // namespace mapotvar
