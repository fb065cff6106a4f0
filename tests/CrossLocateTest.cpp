#include <gtest/gtest.h>

#include <cmath>

#include "crosses/CrossLocate.h"
#include "tests/CrossDrawing.h"

namespace mapotvar {
namespace {

using testing::TCanvas;

TCrossLocateRequest RequestAt(TRealPoint predicted, double radius, double reach, double degrees = 0)
{
    const double r = degrees * 3.14159265358979323846 / 180;
    return {predicted, {std::cos(r), std::sin(r)}, {-std::sin(r), std::cos(r)}, radius, reach};
}

struct TSubPixelCase {
    double X, Y, Degrees, Width, Arm;
};

// A turn of a degree or two lets the stroke's edge cross the pixel grid along
// the arm, which is what carries its sub-pixel position in a 1-bit picture.
class CrossSubPixel : public ::testing::TestWithParam<TSubPixelCase> {};

TEST_P(CrossSubPixel, LocatedWithinATenthOfAPixel)
{
    const TSubPixelCase c = GetParam();
    TCanvas canvas(301, 257);
    canvas.Cross({c.X, c.Y}, c.Arm, c.Width, c.Degrees);
    // The prediction is off by several pixels and a degree, as a rough start leaves it.
    const TCrossLocation found = LocateCross(canvas.View(), RequestAt({c.X + 7.3, c.Y - 5.1}, 20, c.Arm, c.Degrees - 1));
    ASSERT_TRUE(found.Found) << found.Reason;
    EXPECT_EQ(found.Shape, '+');
    EXPECT_NEAR(found.Picture.X, c.X, 0.1);
    EXPECT_NEAR(found.Picture.Y, c.Y, 0.1);
    EXPECT_GT(found.Score, 0.8);
    EXPECT_NEAR(found.Arms[0].Width, c.Width, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, CrossSubPixel,
                         ::testing::Values(TSubPixelCase{150.0, 128.0, 1.0, 3.0, 60}, TSubPixelCase{150.25, 128.5, 1.5, 3.0, 60},
                                           TSubPixelCase{149.7, 127.35, -2.0, 2.2, 50}, TSubPixelCase{150.5, 128.9, 2.0, 5.0, 80},
                                           TSubPixelCase{150.13, 128.77, -1.2, 1.5, 40}, TSubPixelCase{150.61, 128.08, 0.7, 4.0, 90}));

TEST(CrossLocate, CornerAndTick)
{
    struct TCase {
        bool Left, Right, Up, Down;
        char Shape;
    };
    for (const TCase c : {TCase{false, true, false, true, 'L'}, TCase{true, true, false, true, 'T'}}) {
        TCanvas canvas(200, 200);
        const TRealPoint centre{100.3, 99.6};
        const double turn = 1.3 * 3.14159265358979323846 / 180, arm = 60;
        const TRealPoint u{std::cos(turn), std::sin(turn)}, v{-std::sin(turn), std::cos(turn)};
        const auto end = [&](TRealPoint d, double k) { return TRealPoint{centre.X + k * d.X, centre.Y + k * d.Y}; };
        canvas.Stroke(end(u, c.Left ? -arm : 0), end(u, c.Right ? arm : 0), 3);
        canvas.Stroke(end(v, c.Up ? -arm : 0), end(v, c.Down ? arm : 0), 3);
        const TCrossLocation found = LocateCross(canvas.View(), RequestAt({104, 96}, 15, arm, 1.3));
        ASSERT_TRUE(found.Found) << c.Shape << ": " << found.Reason;
        EXPECT_EQ(found.Shape, c.Shape);
        EXPECT_NEAR(found.Picture.X, centre.X, 0.2);
        EXPECT_NEAR(found.Picture.Y, centre.Y, 0.2);
    }
}

// What only looks like a cross is refused, each for its own reason.
TEST(CrossLocate, RefusesLookAlikes)
{
    struct TCase {
        const char* Name;
        void (*Draw)(TCanvas&);
    };
    const TCase cases[] = {
        {"blank", [](TCanvas&) {}},
        {"a single line", [](TCanvas& c) { c.Stroke({20, 101}, {180, 103}, 3); }},
        {"a blot", [](TCanvas& c) { c.Fill(60, 60, 140, 140); }},
        {"lines at 30 degrees", [](TCanvas& c) {
             c.Stroke({20, 100}, {180, 100}, 3);
             c.Stroke({60, 30}, {140, 170}, 3);
         }},
        {"hatching", [](TCanvas& c) {
             for (int k = 0; k < 12; ++k)
                 c.Stroke({40.0 + 10 * k, 60}, {60.0 + 10 * k, 140}, 1.5);
         }},
    };
    for (const TCase& c : cases) {
        TCanvas canvas(200, 200);
        c.Draw(canvas);
        const TCrossLocation found = LocateCross(canvas.View(), RequestAt({100, 100}, 20, 50));
        EXPECT_FALSE(found.Found) << c.Name << " at " << found.Picture.X << ", " << found.Picture.Y;
        EXPECT_FALSE(found.Reason.empty()) << c.Name;
    }
}

// Text-like marks at the node and a map line crossing beside it do not pull the cross away.
TEST(CrossLocate, CrossBesideClutter)
{
    TCanvas canvas(400, 400);
    const TRealPoint centre{200.4, 199.7};
    canvas.Cross(centre, 45, 3, 1.2);
    // a map line through the window, parallel to one arm, and a crossing of two lines off the node
    canvas.Stroke({10, 250}, {390, 256}, 3);
    canvas.Stroke({280, 10}, {286, 390}, 3);
    // a few letters' worth of short strokes beside the node
    for (int k = 0; k < 5; ++k)
        canvas.Stroke({215.0 + 6 * k, 170}, {219.0 + 6 * k, 182}, 2);
    const TCrossLocation found = LocateCross(canvas.View(), RequestAt({190, 210}, 60, 45, 1.2));
    ASSERT_TRUE(found.Found) << found.Reason;
    EXPECT_NEAR(found.Picture.X, centre.X, 0.15);
    EXPECT_NEAR(found.Picture.Y, centre.Y, 0.15);
}

} // namespace
} // namespace mapotvar
