#include <gtest/gtest.h>

#include <cmath>

#include "control/MeshLocate.h"

using namespace mapotvar;

namespace {

// The orientation of points given in integer units, in 128-bit integers: exact.
int IntegerOrientation(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by, std::int64_t cx, std::int64_t cy)
{
    const __int128 d = __int128(ax - cx) * (by - cy) - __int128(ay - cy) * (bx - cx);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

TEST(OrientationSign, ExactNearALineWhereTheFloatingTestIsInDoubt)
{
    // S-JTSK sized points on one line (exactly representable), and the third
    // moved by one unit in the last place either way: the plain double
    // determinant gets these wrong or calls them 0.
    const TRealPoint a{740000.125, 1045000.25}, d{3 * 0x1p-20, 7 * 0x1p-20};
    const TRealPoint b{a.X + 1024 * d.X, a.Y + 1024 * d.Y}, c{a.X + 3072 * d.X, a.Y + 3072 * d.Y};
    EXPECT_EQ(OrientationSign(a, b, c), 0);
    EXPECT_EQ(OrientationSign(a, b, {std::nextafter(c.X, 1e9), c.Y}), -1); // moved right of a line going up and right
    EXPECT_EQ(OrientationSign(a, b, {std::nextafter(c.X, 0.0), c.Y}), 1);
    EXPECT_EQ(OrientationSign(a, b, {c.X, std::nextafter(c.Y, 1e9)}), 1);
    EXPECT_EQ(OrientationSign(b, a, {c.X, std::nextafter(c.Y, 1e9)}), -1);
    EXPECT_EQ(OrientationSign(c, a, b), 0);

    // Kettner's classroom case: p on a grid of 2^-53 near (0.5, 0.5), q and r
    // on the diagonal, against 128-bit integers (all are multiples of 2^-53).
    int plainWrong = 0;
    const TRealPoint q{12, 12}, r{24, 24};
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            const TRealPoint p{0.5 + std::ldexp(x, -53), 0.5 + std::ldexp(y, -53)};
            const std::int64_t half = std::int64_t(1) << 52, unit = std::int64_t(1) << 53;
            const TRealPoint points[3] = {p, q, r};
            const std::int64_t xs[3] = {half + x, 12 * unit, 24 * unit}, ys[3] = {half + y, 12 * unit, 24 * unit};
            for (int turn = 0; turn < 3; ++turn) {
                const int i = turn, j = (turn + 1) % 3, k = (turn + 2) % 3;
                const int expected = IntegerOrientation(xs[i], ys[i], xs[j], ys[j], xs[k], ys[k]);
                ASSERT_EQ(OrientationSign(points[i], points[j], points[k]), expected) << x << " " << y << " " << turn;
                const TRealPoint a = points[i], b = points[j], c = points[k];
                const double plain = (a.X - c.X) * (b.Y - c.Y) - (a.Y - c.Y) * (b.X - c.X);
                plainWrong += (plain > 0) - (plain < 0) != expected;
            }
        }
    EXPECT_GT(plainWrong, 1000); // the floating computation alone gets these wrong
}

TEST(TriangleOwnsPoint, TheLowestNumberedClosedTriangleOwnsAPoint)
{
    // A square of four triangles around its centre (4), numbered against the clock, corners in either order.
    TControlMesh mesh;
    for (TRealPoint grid : {TRealPoint{0, 0}, TRealPoint{2, 0}, TRealPoint{2, 2}, TRealPoint{0, 2}, TRealPoint{1, 1}})
        mesh.Vertices.push_back({grid, grid});
    mesh.Triangles = {{0, 1, 4}, {4, 2, 1}, {2, 3, 4}, {4, 3, 0}};
    struct TCase {
        TRealPoint Point;
        std::int32_t Owner;
    };
    const TCase cases[] = {
        {{1, 0.5}, 0},                    // inside
        {{1.5, 1}, 1},                    // inside
        {{1.5, 1.5}, 1},                  // on the edge of 1 and 2
        {{0.5, 1.5}, 2},                  // on the edge of 2 and 3
        {{0.5, 0.5}, 0},                  // on the edge of 3 and 0
        {{1, 1}, 0},                      // the centre, a corner of all four
        {{2, 2}, 1},                      // a corner of the square, of 1 and 2
        {{0, 1}, 3},                      // on the outer boundary
        {{1, 2}, 2},
        {{std::nextafter(0.0, -1.0), 1}, -1}, // just outside
        {{1, std::nextafter(2.0, 3.0)}, -1},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FindTriangle(mesh, c.Point), c.Owner) << c.Point.X << " " << c.Point.Y;
        for (std::int32_t t = 0; t < 4; ++t)
            EXPECT_EQ(TriangleOwnsPoint(mesh, t, c.Point), t == c.Owner) << t;
    }
}

} // namespace
