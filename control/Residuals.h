#pragma once

// Residuals of the least-squares affine and the sheet's figures.
// Sign: v = fitted - measured, for every point and both axes
// (vx = Map(grid).X - picture.X, vy = Map(grid).Y - picture.Y, picture pixels).

#include <optional>
#include <vector>

#include "control/AffineFit.h"

namespace mapotvar {

// The crop rectangle in grid metres (XOd, XDo, YOd, YDo of the project).
struct TCropRect {
    double XOd = 0, XDo = 0, YOd = 0, YDo = 0;
};

struct TPointResidual {
    bool Used = false;     // counted in the fit (enabled); disabled points get their residual too
    TRealPoint VPx;        // picture pixels
    double AbsPx = 0;
    TRealPoint VGround;    // the same in grid metres, through the inverse of the fit's linear part
    double AbsM = 0;
};

struct TSheetFigures {
    int PointsUsed = 0;
    // sqrt(sum(vx^2 + vy^2) / (2n - 6)) and mp = sqrt(2) mxy; none for n = 3 (no redundancy).
    std::optional<double> MxyPx, MxyM, MpPx, MpM;
    double MaxAbsPx = 0, MaxAbsM = 0;
    int MaxIndex = -1;     // set index of the largest |v| (the first of equals)
    // Metres on the ground per picture pixel along a picture row (x) and column (y).
    double ScaleXM = 0, ScaleYM = 0;
    // Degrees. Rotation: the turn of the picture's x axis from grid -X (east),
    // positive from east toward north (-Y): 0 for an upright sheet.
    // Shear: the angle between the picture's axes on the ground minus 90.
    double RotationDeg = 0, ShearDeg = 0;
    // Area of the points' convex hull inside the crop over the crop's area (0 for an empty crop).
    double HullShare = 0;
};

struct TAffineResiduals {
    TAffineFit Fit;
    std::vector<TPointResidual> Points; // one per point of the set, by set index
    TSheetFigures Sheet;
};

// Fits (FitAffine) and measures. Throws as FitAffine.
TAffineResiduals AffineResiduals(const TControlPointSet& set, const TCropRect& crop);

// Convex hull counter-clockwise (Orientation), without points on its edges.
std::vector<TRealPoint> ConvexHull(std::vector<TRealPoint> points);
// The share of the crop covered by a convex polygon.
double CoveredShare(const std::vector<TRealPoint>& hull, const TCropRect& crop);

} // namespace mapotvar
