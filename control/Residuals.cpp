/*
 * Fits the least-squares affine to a control point set and measures it. Each point gets a residual
 * in picture pixels and, through the inverse of the linear part, in grid metres. The sheet gets
 * mean errors, scales, rotation, shear and the share of the crop covered by the enabled points'
 * convex hull. Sums and the inverse are worked in Extended and rounded to double once per figure.
 */
#include "control/Residuals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "control/ExactPredicates.h"

namespace mapotvar {

namespace {

using E = Extended;

// Shoelace formula; the absolute value makes the area independent of the polygon's winding.
E PolygonArea(const std::vector<TRealPoint>& polygon)
{
    E twice = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const TRealPoint p = polygon[i], q = polygon[(i + 1) % polygon.size()];
        twice += E(p.X) * q.Y - E(q.X) * p.Y;
    }
    return std::fabs(twice) / 2;
}

// Keeps the part of polygon on the side of the line where inside(point) holds
// (Sutherland-Hodgman against one rectangle side).
template <typename TInside, typename TCut>
std::vector<TRealPoint> Clip(const std::vector<TRealPoint>& polygon, TInside inside, TCut cut)
{
    std::vector<TRealPoint> result;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const TRealPoint p = polygon[i], q = polygon[(i + 1) % polygon.size()];
        // For edge p to q, p is kept when inside, and the crossing point is added whenever the
        // edge changes sides. As a result, cut only ever sees an edge that crosses the line.
        if (inside(p)) {
            result.push_back(p);
            if (!inside(q))
                result.push_back(cut(p, q));
        } else if (inside(q))
            result.push_back(cut(p, q));
    }
    return result;
}

TRealPoint AtX(TRealPoint p, TRealPoint q, double x)
{
    // Clip calls this only for an edge crossing x, so q.X differs from p.X; the result's X is set
    // to x exactly rather than recomputed.
    const E t = (E(x) - p.X) / (E(q.X) - p.X);
    return {x, static_cast<double>(p.Y + t * (E(q.Y) - p.Y))};
}

TRealPoint AtY(TRealPoint p, TRealPoint q, double y)
{
    const E t = (E(y) - p.Y) / (E(q.Y) - p.Y);
    return {static_cast<double>(p.X + t * (E(q.X) - p.X)), y};
}

double Degrees(E radians) { return static_cast<double>(radians * 180 / std::numbers::pi_v<E>); }

} // namespace

std::vector<TRealPoint> ConvexHull(std::vector<TRealPoint> points)
{
    // Sorted by X then Y, with exact duplicates removed; fewer than three distinct points come
    // back as they are.
    std::sort(points.begin(), points.end(), [](TRealPoint a, TRealPoint b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return points;
    std::vector<TRealPoint> hull(2 * points.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A turn that is not strictly counter-clockwise pops the last vertex, which drops
        // collinear points. For example, (0,0), (1,0), (2,0), (1,1) give the hull (0,0), (2,0),
        // (1,1).
        while (k >= 2 && Orientation(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The upper chain runs back from the next-to-last point; lower = k + 1 stops its pops from
    // eating into the finished lower chain.
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && Orientation(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The last vertex pushed repeats the first point and is cut off.
    hull.resize(k - 1);
    return hull;
}

double CoveredShare(const std::vector<TRealPoint>& hull, const TCropRect& crop)
{
    const E cropArea = (E(crop.XDo) - crop.XOd) * (E(crop.YDo) - crop.YOd);
    if (!(crop.XOd < crop.XDo && crop.YOd < crop.YDo) || hull.size() < 3)
        return 0;
    std::vector<TRealPoint> part = hull;
    part = Clip(part, [&](TRealPoint p) { return p.X >= crop.XOd; }, [&](TRealPoint p, TRealPoint q) { return AtX(p, q, crop.XOd); });
    part = Clip(part, [&](TRealPoint p) { return p.X <= crop.XDo; }, [&](TRealPoint p, TRealPoint q) { return AtX(p, q, crop.XDo); });
    part = Clip(part, [&](TRealPoint p) { return p.Y >= crop.YOd; }, [&](TRealPoint p, TRealPoint q) { return AtY(p, q, crop.YOd); });
    part = Clip(part, [&](TRealPoint p) { return p.Y <= crop.YDo; }, [&](TRealPoint p, TRealPoint q) { return AtY(p, q, crop.YDo); });
    return part.size() < 3 ? 0 : static_cast<double>(PolygonArea(part) / cropArea);
}

TAffineResiduals AffineResiduals(const TControlPointSet& set, const TCropRect& crop)
{
    TAffineResiduals result;
    result.Fit = FitAffine(set);
    const TMapotvar& t = result.Fit.Transform;
    // Inverse of the linear part: picture displacement -> ground displacement.
    const E det = E(t.XX) * t.YY - E(t.XY) * t.YX;
    // This is the inverse of the matrix [[XX, XY], [YX, YY]], found by its determinant. VGround
    // below is this inverse times VPx.
    const E ia = t.YY / det, ib = -E(t.XY) / det, ic = -E(t.YX) / det, id = t.XX / det;

    TSheetFigures& sheet = result.Sheet;
    E sumPx = 0, sumM = 0;
    std::vector<TRealPoint> usedGrid;
    for (std::size_t i = 0; i < set.Points.size(); ++i) {
        const TControlPoint& point = set.Points[i];
        TPointResidual r;
        r.Used = point.Enabled;
        const TRealPoint fitted = t.Map(point.Grid);
        r.VPx = {static_cast<double>(E(fitted.X) - point.Picture.X), static_cast<double>(E(fitted.Y) - point.Picture.Y)};
        r.AbsPx = static_cast<double>(std::sqrt(E(r.VPx.X) * r.VPx.X + E(r.VPx.Y) * r.VPx.Y));
        r.VGround = {static_cast<double>(ia * r.VPx.X + ib * r.VPx.Y), static_cast<double>(ic * r.VPx.X + id * r.VPx.Y)};
        r.AbsM = static_cast<double>(std::sqrt(E(r.VGround.X) * r.VGround.X + E(r.VGround.Y) * r.VGround.Y));
        if (r.Used) {
            ++sheet.PointsUsed;
            sumPx += E(r.AbsPx) * r.AbsPx;
            sumM += E(r.AbsM) * r.AbsM;
            // MaxIndex < 0 takes the first used point, and the strict > keeps the earliest of
            // equal residuals.
            if (sheet.MaxIndex < 0 || r.AbsPx > sheet.MaxAbsPx)
                sheet.MaxAbsPx = r.AbsPx, sheet.MaxAbsM = r.AbsM, sheet.MaxIndex = static_cast<int>(i);
            usedGrid.push_back(point.Grid);
        }
        result.Points.push_back(r);
    }
    // Each point gives two equations against six unknowns. For example, 4 used points with a
    // squared sum of 8 px² give mxy = sqrt(8 / 2) = 2 px and mp = 2.83 px.
    const int redundancy = 2 * sheet.PointsUsed - 6;
    if (redundancy > 0) {
        sheet.MxyPx = static_cast<double>(std::sqrt(sumPx / redundancy));
        sheet.MxyM = static_cast<double>(std::sqrt(sumM / redundancy));
        sheet.MpPx = static_cast<double>(std::sqrt(E(2)) * *sheet.MxyPx);
        sheet.MpM = static_cast<double>(std::sqrt(E(2)) * *sheet.MxyM);
    }
    // Columns of the inverse: where one picture pixel along x and along y goes on the ground.
    sheet.ScaleXM = static_cast<double>(std::hypot(ia, ic));
    sheet.ScaleYM = static_cast<double>(std::hypot(ib, id));
    // The ground direction of picture x is (ia, ic) in grid axes, and negating both gives its east
    // and north parts. An upright sheet, with ia < 0 and ic = 0, therefore gives 0.
    sheet.RotationDeg = Degrees(std::atan2(-ic, -ia));
    // Cross over dot of the two inverse columns; perpendicular axes give ±90 and so a shear of 0.
    const E angle = std::atan2(ia * id - ic * ib, ia * ib + ic * id); // signed angle from picture x to picture y on the ground
    sheet.ShearDeg = Degrees(std::fabs(angle)) - 90;
    sheet.HullShare = CoveredShare(ConvexHull(usedGrid), crop);
    return result;
}

} // namespace mapotvar
