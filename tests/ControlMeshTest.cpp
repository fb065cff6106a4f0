// The exact predicates, the Delaunay triangulation and the piecewise mesh.

#include <cmath>
#include <gtest/gtest.h>

#include "ControlFixture.h"
#include "control/ControlErrors.h"
#include "control/Delaunay.h"
#include "control/ExactPredicates.h"
#include "control/LeaveOneOut.h"
#include "control/MeshBuild.h"
#include "control/MeshLocate.h"

using namespace mapotvar;
using namespace mapotvar::testing;

// Shewchuk's own trap: a on the line y = x moved by whole ulps; with b and c
// far along that line the sign is that of ay - ax. Asked in the cyclic order
// (b, c, a), the plain double formula gets hundreds of these wrong (not only
// as zeros); every order must give the exact sign.
TEST(ExactPredicates, OrientationNearALine)
{
    const double ulp = std::ldexp(1.0, -53);
    int naiveWrong = 0;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            const TRealPoint a{0.5 + i * ulp, 0.5 + j * ulp}, b{12, 12}, c{24, 24};
            const int expected = (j > i) - (j < i);
            EXPECT_EQ(Orientation(a, b, c), expected) << i << ' ' << j;
            EXPECT_EQ(Orientation(b, c, a), expected) << i << ' ' << j;
            EXPECT_EQ(Orientation(c, a, b), expected) << i << ' ' << j;
            const double naive = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
            naiveWrong += ((naive > 0) - (naive < 0)) == -expected && expected != 0;
        }
    EXPECT_GT(naiveWrong, 0) << "the case no longer needs the exact path";
}

// Points whose coordinates span from 2^-51 up to 2^(g + 1), so that the
// exact stage works in integers below about 2^61 of the smallest unit and
// must hand wider spans on: a = (2^g, 2^g) and b = (1, 1) on the line y = x,
// c = (3, 3 + e) beside it, where (a - c) x (b - c) = -e (2^g - 1). Turned
// by 180 degrees (every coordinate negated) the sign stays.
TEST(ExactPredicates, OrientationAcrossWideSpansOfExponents)
{
    const double unit = std::ldexp(1.0, -51);
    for (const int g : {1, 8, 9, 10, 11, 12, 13, 40, 600})
        for (const int e : {-1, 0, 1})
            for (const double turn : {1.0, -1.0}) {
                const double big = std::ldexp(1.0, g);
                const TRealPoint a{turn * big, turn * big}, b{turn, turn}, c{turn * 3, turn * (3 + e * unit)};
                const int expected = -e;
                EXPECT_EQ(Orientation(a, b, c), expected) << g << ' ' << e << ' ' << turn;
                EXPECT_EQ(Orientation(b, c, a), expected) << g << ' ' << e << ' ' << turn;
                EXPECT_EQ(Orientation(b, a, c), -expected) << g << ' ' << e << ' ' << turn;
            }
}

// Four corners of a square at S-JTSK magnitudes lie on one circle exactly
// (dyadic steps); one ulp in or out decides.
TEST(ExactPredicates, InCircleAtGridMagnitudes)
{
    const double x = 741234.25, y = 1045678.5, s = 0.125;
    const TRealPoint a{x, y}, b{x + s, y}, c{x + s, y + s}, d{x, y + s};
    ASSERT_EQ(Orientation(a, b, c), 1);
    EXPECT_EQ(InCircle(a, b, c, d), 0);
    EXPECT_EQ(InCircle(a, b, c, {x, std::nextafter(d.Y, 2e6)}), -1);
    EXPECT_EQ(InCircle(a, b, c, {std::nextafter(x, 2e6), d.Y}), 1);
}

// A 7 x 7 lattice: four points on every circle. 72 triangles, each empty of
// other points' circumcircle interiors, each square split by the diagonal
// with the smaller index pair, and the areas adding up to the square's.
TEST(Delaunay, LatticeFollowsTheTieRule)
{
    std::vector<TRealPoint> points;
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i)
            points.push_back({741000.0 + 100 * i, 1045000.0 + 100 * j});
    const std::vector<TTriangle> triangles = DelaunayTriangulation(points);
    ASSERT_EQ(triangles.size(), 72u);
    long double area = 0;
    for (const TTriangle& t : triangles) {
        EXPECT_EQ(Orientation(points[t[0]], points[t[1]], points[t[2]]), 1);
        for (std::size_t k = 0; k < points.size(); ++k)
            EXPECT_LE(InCircle(points[t[0]], points[t[1]], points[t[2]], points[k]), 0);
        const TRealPoint u = Difference(points[t[1]], points[t[0]]), v = Difference(points[t[2]], points[t[0]]);
        area += (static_cast<long double>(u.X) * v.Y - static_cast<long double>(u.Y) * v.X) / 2;
    }
    EXPECT_EQ(area, 600.0L * 600);
    // Square with corners k, k+1, k+7, k+8: diagonals (k, k+8) and (k+1, k+7); the rule keeps (k, k+8).
    for (const TTriangle& t : triangles) {
        const int low = t[0];
        const bool hasDiagonal = std::find(t.begin(), t.end(), low + 8) != t.end();
        EXPECT_TRUE(hasDiagonal) << t[0] << ' ' << t[1] << ' ' << t[2];
    }
}

namespace {
std::vector<TRealPoint> Samples(const TCropRect& crop, std::int32_t density)
{
    using E = long double;
    const auto W = std::llrint((E(crop.XDo) - crop.XOd) * density), H = std::llrint((E(crop.YDo) - crop.YOd) * density);
    std::vector<TRealPoint> samples;
    for (long long s = 0; s <= W; s += 37)
        for (long long p = 0; p <= H; p += 41)
            samples.push_back({double(E(s) / density + crop.XOd), double(E(p) / density + crop.YOd)});
    for (long long s : {0LL, W})
        for (long long p : {0LL, H})
            samples.push_back({double(E(s) / density + crop.XOd), double(E(p) / density + crop.YOd)});
    return samples;
}
} // namespace

// The sheet's mesh: every sample of the run, the last column beyond XDo
// included, has a triangle; the points are vertices and map onto their
// picture positions; neighbouring triangles agree on their shared edges;
// picture -> grid undoes grid -> picture.
TEST(ControlMesh, CoversTheSamplesAndIsContinuous)
{
    const TControlPointSet set = LatticeSheet();
    const TMeshBuild build = BuildControlMesh(set, LatticeCrop(), LatticeDensity);
    const TControlMesh& mesh = build.Mesh;
    ASSERT_GT(mesh.Vertices.size(), 35u);
    for (std::size_t i = 0; i < 35; ++i) {
        EXPECT_EQ(mesh.Vertices[i].Grid, set.Points[i].Grid);
        EXPECT_EQ(mesh.Vertices[i].Picture, set.Points[i].Picture);
        const auto mapped = MeshGridToPicture(mesh, mesh.Vertices[i].Grid);
        ASSERT_TRUE(mapped);
        // Define's constant terms come from grid values near 10^6: good to about 1e-8 px.
        EXPECT_NEAR(mapped->X, set.Points[i].Picture.X, 1e-7);
        EXPECT_NEAR(mapped->Y, set.Points[i].Picture.Y, 1e-7);
    }
    const TSampledExtent extent = SampledExtent(LatticeCrop(), LatticeDensity);
    EXPECT_EQ(extent.XMax, 741420.1) << "4401 columns: the last one 0.04 m past XDo";
    for (std::size_t v = 35; v < mesh.Vertices.size(); ++v) {
        const TRealPoint g = mesh.Vertices[v].Grid;
        EXPECT_TRUE(g.X == extent.XMin || g.X == extent.XMax || g.Y == extent.YMin || g.Y == extent.YMax) << build.Labels[v];
    }
    for (const auto& tri : mesh.Triangles) {
        EXPECT_EQ(Orientation(mesh.Vertices[tri[0]].Grid, mesh.Vertices[tri[1]].Grid, mesh.Vertices[tri[2]].Grid), 1);
        EXPECT_EQ(Orientation(mesh.Vertices[tri[0]].Picture, mesh.Vertices[tri[1]].Picture, mesh.Vertices[tri[2]].Picture), -1)
            << "an upright sheet is mirrored between grid and picture";
    }
    for (const TRealPoint g : Samples(LatticeCrop(), LatticeDensity)) {
        const int t = FindTriangle(mesh, g);
        ASSERT_GE(t, 0) << g.X << ' ' << g.Y;
        const TRealPoint p = *MeshGridToPicture(mesh, g);
        // Every other triangle holding the sample (a shared edge) gives the same place.
        for (std::size_t u = t + 1; u < mesh.Triangles.size(); ++u) {
            const auto& tri = mesh.Triangles[u];
            if (TriangleContains(mesh.Vertices[tri[0]].Grid, mesh.Vertices[tri[1]].Grid, mesh.Vertices[tri[2]].Grid, g)) {
                const TRealPoint q = TriangleTransform(mesh, static_cast<int>(u)).Map(g);
                EXPECT_NEAR(p.X, q.X, 1e-6);
                EXPECT_NEAR(p.Y, q.Y, 1e-6);
            }
        }
        if (g.X == extent.XMin || g.X == extent.XMax || g.Y == extent.YMin || g.Y == extent.YMax)
            continue; // mapped onto the picture, the outer boundary may round to just outside
        const auto back = MeshPictureToGrid(mesh, p);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->X, g.X, 1e-6);
        EXPECT_NEAR(back->Y, g.Y, 1e-6);
    }
    EXPECT_EQ(FindTriangle(mesh, {extent.XMax + 0.01, extent.YMin}), -1);
}

// A point on an edge shared by two triangles belongs to the first of them.
TEST(ControlMesh, SharedEdgeGoesToTheFirstTriangle)
{
    const TMeshBuild build = BuildControlMesh(LatticeSheet(), LatticeCrop(), LatticeDensity);
    const TControlMesh& mesh = build.Mesh;
    int checked = 0;
    for (std::size_t t = 0; t < mesh.Triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const TRealPoint a = mesh.Vertices[mesh.Triangles[t][e]].Grid, b = mesh.Vertices[mesh.Triangles[t][(e + 1) % 3]].Grid;
            const TRealPoint mid{(a.X + b.X) / 2, (a.Y + b.Y) / 2};
            if (Orientation(a, b, mid) != 0)
                continue; // the midpoint's double is off the edge
            int first = -1, holders = 0;
            for (std::size_t u = 0; u < mesh.Triangles.size(); ++u) {
                const auto& tri = mesh.Triangles[u];
                if (TriangleContains(mesh.Vertices[tri[0]].Grid, mesh.Vertices[tri[1]].Grid, mesh.Vertices[tri[2]].Grid, mid))
                    first = first < 0 ? static_cast<int>(u) : first, ++holders;
            }
            EXPECT_EQ(FindTriangle(mesh, mid), first);
            checked += holders == 2;
        }
    EXPECT_GT(checked, 50);
}

TEST(ControlMesh, TurnedOverTriangleNamesItsPoints)
{
    TControlPointSet set = LatticeSheet();
    // K22's picture moved two lattice steps to the right: past K12 and K02 on the picture.
    set.Points[set.IndexOf("K22")].Picture.X += 2500;
    try {
        BuildControlMesh(set, LatticeCrop(), LatticeDensity);
        FAIL() << "accepted";
    } catch (const EControlError& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("Trojúhelník sítě ", 0), 0u) << text;
        EXPECT_NE(text.find("K22"), std::string::npos) << text;
        EXPECT_NE(text.find("je na obrázku převrácený"), std::string::npos) << text;
    }
    EXPECT_THROW(SampledExtent({0, 0, 0, 10}, 10), EControlError);
    EXPECT_THROW(SampledExtent({0, 10, 0, 10}, 0), EControlError);
}

// Leave-one-out: nothing for a sheet that is exactly affine, the planted
// error at the point that carries it (and less at its neighbours).
TEST(ControlMesh, LeaveOneOutShowsTheWrongPoint)
{
    const TControlPointSet exact = LatticeSheet(UndistortedPicture);
    for (const TLeaveOneOut& r : LeaveOneOutResiduals(exact, LatticeCrop(), LatticeDensity)) {
        ASSERT_TRUE(r.DistancePx) << r.Problem;
        EXPECT_LT(*r.DistancePx, 1e-6);
    }
    TControlPointSet wrong = exact;
    const int planted = wrong.IndexOf("K23");
    wrong.Points[planted].Picture.Y -= 5;
    wrong.Points[0].Enabled = false;
    const auto residuals = LeaveOneOutResiduals(wrong, LatticeCrop(), LatticeDensity);
    EXPECT_FALSE(residuals[0].DistancePx);
    EXPECT_NEAR(*residuals[planted].DistancePx, 5, 1e-6);
    for (std::size_t i = 1; i < residuals.size(); ++i)
        if (static_cast<int>(i) != planted) {
            EXPECT_LT(*residuals[i].DistancePx, 5) << wrong.Points[i].Name;
        }
}
