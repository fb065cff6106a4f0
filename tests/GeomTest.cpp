/*
 * Checks TMapotvar, the affine map fixed by three source and three target points. The tests cover
 * the exact coefficients and mapped points of a worked example, the inverse obtained by swapping
 * the triples, and control points at S-JTSK scale. They also cover invalid results, with earlier
 * coefficients kept, for coincident, collinear, overflowing or NaN sources, plus the point
 * helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/Geom.h"

using namespace mapotvar;

namespace {

// The worked example: source A=(0,0) B=(2,0) C=(0,2) onto (10,10) (16,18) (2,16).
const TRealPoint A{0, 0}, B{2, 0}, C{0, 2};
const TRealPoint A2{10, 10}, B2{16, 18}, C2{2, 16};

TEST(TMapotvar, WorkedExampleCoefficientsAndMapping)
{
    TMapotvar T;
    // A default-constructed map is invalid until a Define succeeds.
    EXPECT_FALSE(T.Valid);
    T.Define(A, B, C, A2, B2, C2);
    ASSERT_TRUE(T.Valid);
    // Together these give X' = 3x - 4y + 10 and Y' = 4x + 3y + 10. For B (2,0): 6 + 10 = 16 and 8
    // + 10 = 18, matching B2.
    EXPECT_EQ(T.XX, 3);
    EXPECT_EQ(T.XY, -4);
    EXPECT_EQ(T.X0, 10);
    EXPECT_EQ(T.YX, 4);
    EXPECT_EQ(T.YY, 3);
    EXPECT_EQ(T.Y0, 10);
    const struct {
        TRealPoint from, to;
    } cases[] = {{{0, 0}, {10, 10}}, {{2, 0}, {16, 18}}, {{0, 2}, {2, 16}}, {{1, 1}, {9, 17}}, {{0.5, 0.25}, {10.5, 12.75}}};
    for (const auto& c : cases)
        EXPECT_EQ(T.Map(c.from), c.to) << c.from.X << "," << c.from.Y;
}

TEST(TMapotvar, ExchangedTriplesGiveTheInverse)
{
    TMapotvar inverse;
    inverse.Define(A2, B2, C2, A, B, C);
    ASSERT_TRUE(inverse.Valid);
    // (9,17) is the forward image of (1,1), so the inverse must bring it back to (1,1).
    const TRealPoint back = inverse.Map({9, 17});
    EXPECT_NEAR(back.X, 1, 1e-15);
    EXPECT_NEAR(back.Y, 1, 1e-15);
}

TEST(TMapotvar, ControlPointsOfRealGridMapOntoTheirTargets)
{
    // S-JTSK sized coordinates: the constant terms are about 10^6, so the
    // extended intermediate keeps the picture positions to a few 1e-10 px.
    const TRealPoint gridA{740549.931, 1045029.771}, gridB{740300.221, 1045060.074}, gridC{740280.041, 1045380.065};
    const TRealPoint picA{98, 63}, picB{595, 141}, picC{613, 782};
    TMapotvar T;
    T.Define(gridA, gridB, gridC, picA, picB, picC);
    ASSERT_TRUE(T.Valid);
    // Each grid point must land within 1e-6 px of its picture position.
    for (auto [grid, picture] : {std::pair{gridA, picA}, {gridB, picB}, {gridC, picC}}) {
        EXPECT_NEAR(T.Map(grid).X, picture.X, 1e-6);
        EXPECT_NEAR(T.Map(grid).Y, picture.Y, 1e-6);
    }
}

TEST(TMapotvar, DegenerateSourcesLeaveItInvalidWithCoefficientsKept)
{
    const struct {
        const char* what;
        TRealPoint a, b, c;
    } cases[] = {
        {"A = B", {1, 1}, {1, 1}, {5, 0}},
        {"A = C", {1, 1}, {5, 0}, {1, 1}},
        {"B = C", {0, 0}, {3, 4}, {3, 4}},
        {"collinear", {0, 0}, {1, 1}, {2, 2}},
    };
    for (const auto& c : cases) {
        TMapotvar T;
        T.Define(A, B, C, A2, B2, C2);
        // The first Define leaves the worked example's valid coefficients. The degenerate second
        // call must clear Valid and leave those coefficients as they were.
        T.Define(c.a, c.b, c.c, A2, B2, C2);
        EXPECT_FALSE(T.Valid) << c.what;
        // A stop before step 6 keeps what the previous call left.
        EXPECT_EQ(T.XX, 3) << c.what;
        EXPECT_EQ(T.Y0, 10) << c.what;
    }
}

TEST(TMapotvar, AlmostCollinearIsValidWithLargeCoefficients)
{
    TMapotvar T;
    // C lies 1e-9 off the line through A and B: the triangle is tiny but not flat, so the map is
    // valid with very large coefficients.
    T.Define({0, 0}, {1, 1}, {2, 2.000000001}, A2, B2, C2);
    EXPECT_TRUE(T.Valid);
    EXPECT_GT(std::fabs(T.XY), 1e6);
}

TEST(TMapotvar, EqualTargetsFlattenOntoOnePoint)
{
    TMapotvar T;
    // Coincident targets are accepted: every source point then maps to that one point.
    T.Define(A, B, C, {7, -3}, {7, -3}, {7, -3});
    ASSERT_TRUE(T.Valid);
    EXPECT_EQ(T.Map({123.5, -77}), (TRealPoint{7, -3}));
}

TEST(TMapotvar, OverflowOrNonFiniteInputIsInvalid)
{
    const double huge = std::numeric_limits<double>::max();
    TMapotvar T;
    // The targets' spread over a 1e-300 source overflows the coefficients. Both this and a NaN
    // coordinate must leave the map invalid.
    T.Define({0, 0}, {1e-300, 0}, {0, 1e-300}, {0, 0}, {huge, 0}, {0, huge});
    EXPECT_FALSE(T.Valid);
    T.Define({0, 0}, {std::nan(""), 0}, {0, 1}, A2, B2, C2);
    EXPECT_FALSE(T.Valid);
}

TEST(Geom, PointHelpers)
{
    // The 3-4-5 triangle gives an exact distance.
    EXPECT_EQ(Distance({0, 0}, {3, 4}), 5);
    EXPECT_EQ(Difference({5, 1}, {2, 3}), (TRealPoint{3, -2}));
    EXPECT_EQ(RealPoint(1.5, -2), (TRealPoint{1.5, -2}));
}

} // namespace
