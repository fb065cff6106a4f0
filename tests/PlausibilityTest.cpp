#include <gtest/gtest.h>

#include <cmath>

#include "geometry/Plausibility.h"

using namespace mapotvar;

namespace {

// A sheet of 2800 x 2800 pixels at 0.5 m a pixel, unturned: the control
// points span 1.4 km, the size of a real cadastral sheet. S-JTSK X grows to
// the west (left on the picture), Y to the south (down).
struct TCase {
    const char* what;
    TRealPoint gridA, gridB, gridC;
    double deviationPercent, skewDegrees, rotationDegrees;
    bool mirrored, beyond;
};

const TRealPoint PictureA{100, 100}, PictureB{2900, 100}, PictureC{100, 2900};
const TRealPoint GridA{749950, 1040050}, GridB{748550, 1040050}, GridC{749950, 1041450};

const double Atan27 = std::atan(27.0 / 1400) * 180 / M_PI;  // 1.105 degrees
const double Atan1 = std::atan(1.0 / 1400) * 180 / M_PI;    // 0.041 degrees

const TCase Cases[] = {
    {"as placed", GridA, GridB, GridC, 0, 0, 0, false, false},
    // 27 m off along the row: the row's pixels come out 1373 / 1400 as long.
    {"27 m typo in B's X", GridA, {748577, 1040050}, GridC, (1400.0 / 1373 - 1) * 100, 0, 0, false, true},
    // 27 m off across the row: the row leans, the column stays.
    {"27 m typo in B's Y", GridA, {748550, 1040077}, GridC, (std::hypot(1400.0, 27) / 1400 - 1) * 100, -Atan27, -Atan27, false, true},
    {"1 m typo in B's X", GridA, {748551, 1040050}, GridC, (1400.0 / 1399 - 1) * 100, 0, 0, false, false},
    {"1 m typo in B's Y", GridA, {748550, 1040051}, GridC, (std::hypot(1400.0, 1) / 1400 - 1) * 100, -Atan1, -Atan1, false, false},
    // X and Y typed the other way round turn the sheet over.
    {"X and Y swapped", {GridA.Y, GridA.X}, {GridB.Y, GridB.X}, {GridC.Y, GridC.X}, 0, 0, 90, true, true},
    // A sheet turned 30 degrees counter-clockwise against the grid is no fault.
    {"turned 30 degrees", GridA,
     {GridA.X - 1400 * std::cos(M_PI / 6), GridA.Y - 1400 * std::sin(M_PI / 6)},
     {GridA.X - 1400 * std::sin(M_PI / 6), GridA.Y + 1400 * std::cos(M_PI / 6)}, 0, 0, 30, false, false},
};

TEST(Plausibility, TyposShowAndPaperShrinkageDoesNot)
{
    for (const TCase& c : Cases) {
        TMapotvar pictureToGrid;
        pictureToGrid.Define(PictureA, PictureB, PictureC, c.gridA, c.gridB, c.gridC);
        ASSERT_TRUE(pictureToGrid.Valid) << c.what;
        const TPlausibility figures = PlausibilityOf(pictureToGrid);
        EXPECT_NEAR(ScaleDeviationPercent(figures), c.deviationPercent, 1e-9) << c.what;
        EXPECT_NEAR(figures.SkewDegrees, c.skewDegrees, 1e-9) << c.what;
        EXPECT_NEAR(figures.RotationDegrees, c.rotationDegrees, 1e-9) << c.what;
        EXPECT_EQ(figures.Mirrored, c.mirrored) << c.what;
        EXPECT_EQ(BeyondLimits(figures), c.beyond) << c.what;
    }
}

TEST(Plausibility, FlattenedTransformIsBeyond)
{
    // All three grid points equal: valid (only the source points are tested), but no sheet.
    TMapotvar pictureToGrid;
    pictureToGrid.Define(PictureA, PictureB, PictureC, GridA, GridA, GridA);
    ASSERT_TRUE(pictureToGrid.Valid);
    EXPECT_TRUE(BeyondLimits(PlausibilityOf(pictureToGrid)));
}

} // namespace
