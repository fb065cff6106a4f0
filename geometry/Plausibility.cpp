#include "geometry/Plausibility.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mapotvar {

TPlausibility PlausibilityOf(const TMapotvar& pictureToGrid)
{
    const TMapotvar& t = pictureToGrid;
    // A picture row's step (1, 0) lands on (XX, YX) in the grid, a column's step (0, 1) on (XY, YY).
    TPlausibility figures;
    figures.PixelSizeX = std::hypot(t.XX, t.YX);
    figures.PixelSizeY = std::hypot(t.XY, t.YY);
    figures.ScaleRatio = figures.PixelSizeX / figures.PixelSizeY;
    const double degrees = 180 / std::numbers::pi;
    const double cross = t.XX * t.YY - t.YX * t.XY, dot = t.XX * t.XY + t.YX * t.YY;
    figures.SkewDegrees = std::atan2(std::fabs(cross), dot) * degrees - 90;
    // Grid east is -X and north is -Y: a row runs east on an unturned sheet.
    figures.RotationDegrees = std::atan2(-t.YX, -t.XX) * degrees + 0.0; // + 0.0: no "-0.000" for an unturned sheet
    figures.Mirrored = cross > 0;
    return figures;
}

double ScaleDeviationPercent(const TPlausibility& figures)
{
    const double larger = std::max(figures.PixelSizeX, figures.PixelSizeY);
    const double smaller = std::min(figures.PixelSizeX, figures.PixelSizeY);
    return (larger / smaller - 1) * 100;
}

bool BeyondLimits(const TPlausibility& figures)
{
    // Written so that a NaN (a flattened transform) counts as beyond.
    return !(ScaleDeviationPercent(figures) <= ScaleRatioLimitPercent) || !(std::fabs(figures.SkewDegrees) <= SkewLimitDegrees) ||
           figures.Mirrored;
}

} // namespace mapotvar
