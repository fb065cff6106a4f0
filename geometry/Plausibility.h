#pragma once

#include "geometry/Geom.h"

namespace mapotvar {

// Three control points fix an affine transform exactly, so nothing shows in
// residuals; a typed-in typo still bends the sheet out of shape. These are
// the shape of the picture-to-grid transform: a scanned sheet has (nearly)
// square pixels at right angles, and S-JTSK's west/south axes make a sheet
// placed the right way round have a negative determinant.
struct TPlausibility {
    double PixelSizeX = 0;      // grid metres per picture pixel along a picture row (to the right)
    double PixelSizeY = 0;      // the same along a picture column (downward)
    double ScaleRatio = 0;      // PixelSizeX / PixelSizeY
    double SkewDegrees = 0;     // angle between the two picture axes in the grid, minus 90
    double RotationDegrees = 0; // picture rows against grid east, counter-clockwise, -180 .. 180
    bool Mirrored = false;      // the grid sees the picture turned over (X and Y swapped, a sign lost)
};

// Beyond these a sheet is reported as suspect (the reasons are in docs/batch.md):
// paper shrinks unevenly by a few tenths of a per cent and a scanner skews
// by hundredths of a degree; a typo of tens of metres gives per cents and degrees.
constexpr double ScaleRatioLimitPercent = 1.0;
constexpr double SkewLimitDegrees = 0.5;

// The figures of a valid picture-to-grid transform (Define(Img..., Jtsk...)).
TPlausibility PlausibilityOf(const TMapotvar& pictureToGrid);

// |ratio - 1| in per cent, taken the larger scale over the smaller so that
// either axis being too long counts alike.
double ScaleDeviationPercent(const TPlausibility& figures);

// True when the ratio, the skew or the mirroring lies beyond the limits.
bool BeyondLimits(const TPlausibility& figures);

} // namespace mapotvar
