/*
 * Builds a triangle mesh that links picture and grid positions of the control points, covering the
 * sampled crop. FitAffine chooses the usable points; border vertices outside their grid hull are
 * added, and each gets its picture position from the fitted affine. Triangulation runs in two
 * phases: the points are made Delaunay and locked, then the border vertices are inserted and only
 * the new edges are flipped. Labels run parallel to Vertices and serve only to name the vertices
 * in error messages.
 */
#include "control/MeshBuild.h"

#include <algorithm>

#include "control/ControlErrors.h"
#include "control/Delaunay.h"
#include "control/ExactPredicates.h"
#include "control/RoundTripNumber.h"
#include "geometry/Rounding.h"

namespace mapotvar {

namespace {

using E = Extended;

// Needs a counter-clockwise hull; a point on an edge counts as inside, and an empty hull contains
// everything.
bool InsideOrOn(const std::vector<TRealPoint>& hull, TRealPoint p)
{
    for (std::size_t i = 0; i < hull.size(); ++i)
        if (Orientation(hull[i], hull[(i + 1) % hull.size()], p) < 0)
            return false;
    return true;
}

// Candidates are the four corners of the extent plus, for each hull vertex clamped into the
// extent, its projections onto the four sides. With extent [0,10]x[0,10] and hull vertex (3,4),
// they are (3,0), (3,10), (0,4) and (10,4); only those strictly outside the hull are kept, each
// once.
std::vector<TRealPoint> BorderCandidates(const std::vector<TRealPoint>& hull, const TSampledExtent& extent)
{
    std::vector<TRealPoint> candidates = {
        {extent.XMin, extent.YMin}, {extent.XMax, extent.YMin}, {extent.XMax, extent.YMax}, {extent.XMin, extent.YMax}};
    for (const TRealPoint h : hull) {
        const double x = std::clamp(h.X, extent.XMin, extent.XMax);
        const double y = std::clamp(h.Y, extent.YMin, extent.YMax);
        for (const TRealPoint c : {TRealPoint{x, extent.YMin}, TRealPoint{x, extent.YMax}, TRealPoint{extent.XMin, y}, TRealPoint{extent.XMax, y}})
            candidates.push_back(c);
    }
    std::vector<TRealPoint> result;
    for (const TRealPoint c : candidates)
        if (!InsideOrOn(hull, c) && std::find(result.begin(), result.end(), c) == result.end())
            result.push_back(c);
    return result;
}

} // namespace

TSampledExtent SampledExtent(const TCropRect& crop, std::int32_t pixelsPerMetre)
{
    if (pixelsPerMetre <= 0)
        throw EControlError("Počet pixelů na metr musí být kladný, je " + std::to_string(pixelsPerMetre));
    // With a crop from 0 to 2.5 at 2 pixels per metre, W = 5 and lastX = 5 / 2 + 0 = 2.5.
    const std::int64_t W = RoundHalfEven((E(crop.XDo) - crop.XOd) * pixelsPerMetre);
    const std::int64_t H = RoundHalfEven((E(crop.YDo) - crop.YOd) * pixelsPerMetre);
    if (W <= 0 || H <= 0)
        throw EControlError("Ořez je prázdný: síť trojúhelníků nemá co pokrýt");
    // The same expressions as the pass, so the last sample's double is the one it uses.
    const double lastX = static_cast<double>(E(W) / pixelsPerMetre + crop.XOd);
    const double lastY = static_cast<double>(E(H) / pixelsPerMetre + crop.YOd);
    // The upper bound takes the crop end or the last sample, whichever is larger, so every sample
    // lies inside the extent that the border vertices cover.
    return {std::min(crop.XOd, crop.XDo), std::max(crop.XDo, lastX), std::min(crop.YOd, crop.YDo), std::max(crop.YDo, lastY)};
}

TMeshBuild BuildControlMesh(const TControlPointSet& set, const TCropRect& crop, std::int32_t pixelsPerMetre)
{
    const TSampledExtent extent = SampledExtent(crop, pixelsPerMetre);
    TMeshBuild build;
    build.Affine = FitAffine(set); // checks: three points, no two on one grid position, not on one line
    build.PointIndexes = build.Affine.Used;

    std::vector<TRealPoint> grid;
    for (int index : build.PointIndexes) {
        const TControlPoint& point = set.Points[index];
        build.Mesh.Vertices.push_back({point.Picture, point.Grid});
        build.Labels.push_back(PointLabel(point));
        grid.push_back(point.Grid);
    }
    const int pointCount = static_cast<int>(grid.size());
    const std::vector<TRealPoint> border = BorderCandidates(ConvexHull(grid), extent);
    for (const TRealPoint b : border) {
        // A border vertex has no measured picture position, so it gets the affine image of its
        // grid position.
        build.Mesh.Vertices.push_back({build.Affine.Transform.Map(b), b});
        build.Labels.push_back("okraj " + RoundTripText(b.X) + " " + RoundTripText(b.Y));
        grid.push_back(b);
    }

    TTriangulation triangulation(grid);
    int third = 2;
    while (Orientation(grid[0], grid[1], grid[third]) == 0)
        ++third; // FitAffine has refused points all on one line
    triangulation.Start(0, 1, third);
    for (int k = 2; k < pointCount; ++k)
        if (k != third)
            triangulation.Insert(k); // no two coincide: FitAffine has refused that
    triangulation.MakeDelaunay();
    triangulation.LockAllEdges();
    for (int k = pointCount; k < static_cast<int>(grid.size()); ++k)
        triangulation.Insert(k);
    triangulation.MakeDelaunay();

    const TMapotvar& affine = build.Affine.Transform;
    // The sign of the affine's linear determinant tells whether the map keeps or mirrors
    // orientation.
    const E det = E(affine.XX) * affine.YY - E(affine.XY) * affine.YX;
    const int sheetSign = det > 0 ? 1 : -1;
    for (const TTriangle& tri : triangulation.Triangles()) {
        const auto& v = build.Mesh.Vertices;
        // Triangles are counter-clockwise in grid space, so on the picture each must turn with the
        // affine's sign; zero means it is flat, and the opposite sign means it is inverted.
        const int onPicture = Orientation(v[tri[0]].Picture, v[tri[1]].Picture, v[tri[2]].Picture);
        if (onPicture != sheetSign) {
            const std::string names = build.Labels[tri[0]] + ", " + build.Labels[tri[1]] + ", " + build.Labels[tri[2]];
            if (onPicture == 0)
                throw EControlError("Trojúhelník sítě " + names + " má na obrázku nulovou plochu: jeho body tam leží na jedné přímce");
            throw EControlError("Trojúhelník sítě " + names +
                                " je na obrázku převrácený: jeho body tam leží v opačném pořadí než v síti (zkontrolujte jejich polohy)");
        }
        build.Mesh.Triangles.push_back({tri[0], tri[1], tri[2]});
    }
    return build;
}

} // namespace mapotvar
