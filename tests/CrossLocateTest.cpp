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

// The frame's corner and tick; a short tick may be much thinner than the frame
// line it leaves, and still beats a digit of the coordinates printed beside it.
TEST(CrossLocate, CornerAndTick)
{
    struct TCase {
        bool Left, Right, Up, Down;
        char Shape;
        double FrameWidth, TickWidth, TickLength;
    };
    for (const TCase c : {TCase{false, true, false, true, 'L', 3, 3, 60}, TCase{true, true, false, true, 'T', 3, 3, 60},
                          TCase{true, true, false, true, 'T', 6.5, 1.5, 33}}) {
        const bool digit = c.TickWidth < c.FrameWidth;
        TCanvas canvas(200, 200);
        const TRealPoint centre{100.3, 99.6};
        const double turn = 1.3 * 3.14159265358979323846 / 180, arm = 60;
        const TRealPoint u{std::cos(turn), std::sin(turn)}, v{-std::sin(turn), std::cos(turn)};
        const auto end = [&](TRealPoint d, double k) { return TRealPoint{centre.X + k * d.X, centre.Y + k * d.Y}; };
        canvas.Stroke(end(u, c.Left ? -arm : 0), end(u, c.Right ? arm : 0), c.FrameWidth);
        canvas.Stroke(end(v, c.Up ? -c.TickLength : 0), end(v, c.Down ? c.TickLength : 0), c.TickWidth);
        if (digit) { // a "4" lying on its side outside the frame, strokes as wide as each other
            const TRealPoint d = end(v, -18);
            canvas.Stroke({d.X - 14, d.Y}, {d.X + 14, d.Y}, 3.5);
            canvas.Stroke({d.X, d.Y - 16}, d, 3.5);
        }
        const TCrossLocation found = LocateCross(canvas.View(), RequestAt({104, 96}, 15, arm, 1.3));
        ASSERT_TRUE(found.Found) << c.Shape << " " << c.TickWidth << ": " << found.Reason;
        EXPECT_EQ(found.Shape, c.Shape);
        EXPECT_NEAR(found.Picture.X, centre.X, 0.2) << c.TickWidth;
        EXPECT_NEAR(found.Picture.Y, centre.Y, 0.2) << c.TickWidth;
        // Ranked as a corner or tick drawn with one pen, not cut for the widths.
        EXPECT_GT(found.Score, 0.8) << c.TickWidth;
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

// What a scan's map draws over a cross: a line crossing an arm near the
// centre, a letter touching another, a blot on a third and dust beside the
// fourth. The arms' lines are fitted to the strokes alone.
TEST(CrossLocate, MapDrawingOverTheArms)
{
    TCanvas canvas(400, 400);
    const TRealPoint centre{200.37, 199.62};
    canvas.Cross(centre, 80, 3, 1.4);
    canvas.Stroke({150, 150}, {250, 220}, 2.5);            // a parcel line through the right arm
    canvas.Stroke({202, 224}, {206, 250}, 2);              // a letter touching the lower arm
    canvas.Stroke({202, 236}, {209, 236}, 2);
    canvas.Fill(140, 200, 172, 206);                       // a blot beside the left arm, touching it
    for (int k = 0; k < 6; ++k)
        canvas.Set(205 + k % 2, 150 + 7 * k);              // dust along the upper arm
    const TCrossLocation found = LocateCross(canvas.View(), RequestAt({205, 195}, 30, 80, 1.4));
    ASSERT_TRUE(found.Found) << found.Reason;
    EXPECT_NEAR(found.Picture.X, centre.X, 0.15);
    EXPECT_NEAR(found.Picture.Y, centre.Y, 0.15);
    EXPECT_GT(found.Score, 0.6);
}

// Strokes that meet as a cross would but are no cross's: a frame's thick
// lines, and a word's stroke meeting the cross's arm beside the cross.
TEST(CrossLocate, ThickLinesAndAWordBesideTheCross)
{
    TCanvas frame(300, 300);
    frame.Stroke({20, 150}, {280, 152}, 14);
    frame.Stroke({150, 20}, {152, 280}, 14);
    const TCrossLocation thick = LocateCross(frame.View(), RequestAt({150, 150}, 20, 100));
    EXPECT_FALSE(thick.Found) << thick.Picture.X << ", " << thick.Picture.Y;

    TCanvas canvas(400, 400);
    const TRealPoint centre{200.3, 215.6};
    canvas.Cross(centre, 100, 3, 1.0);
    // A wide letter stroke starting on the vertical arm 15 px above the centre and running right.
    canvas.Stroke({199, 200.5}, {240, 201.2}, 7);
    const TCrossLocation found = LocateCross(canvas.View(), RequestAt({205, 205}, 30, 100, 1.0));
    ASSERT_TRUE(found.Found) << found.Reason;
    EXPECT_EQ(found.Shape, '+');
    EXPECT_NEAR(found.Picture.X, centre.X, 0.15);
    EXPECT_NEAR(found.Picture.Y, centre.Y, 0.15);
}

} // namespace
} // namespace mapotvar
