#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crosses/FrameStart.h"
#include "crosses/FrameTransects.h"
#include "crosses/SheetFrame.h"
#include "geometry/Geom.h"
#include "picture/Picture.h"

using namespace mapotvar;

namespace {

constexpr double Pi = 3.14159265358979323846;

QImage BlankSheet(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    return image;
}

void SetBlack(QImage& image, int c, int r, bool black = true)
{
    if (c < 0 || r < 0 || c >= image.width() || r >= image.height())
        return;
    uchar& byte = image.scanLine(r)[c >> 3];
    byte = black ? (byte | (0x80 >> (c & 7))) : (byte & ~(0x80 >> (c & 7)));
}

// Every pixel whose centre lies within width / 2 of the segment, square ends
// reaching width / 2 past it: the drawn line's centre line is exactly p-q.
void Stroke(QImage& image, TRealPoint p, TRealPoint q, double width)
{
    const double length = std::hypot(q.X - p.X, q.Y - p.Y);
    const double dx = (q.X - p.X) / length, dy = (q.Y - p.Y) / length;
    const double reach = width / 2 + 1;
    for (int r = static_cast<int>(std::floor(std::min(p.Y, q.Y) - reach)); r <= std::ceil(std::max(p.Y, q.Y) + reach); ++r)
        for (int c = static_cast<int>(std::floor(std::min(p.X, q.X) - reach)); c <= std::ceil(std::max(p.X, q.X) + reach); ++c) {
            const double along = (c - p.X) * dx + (r - p.Y) * dy, across = -(c - p.X) * dy + (r - p.Y) * dx;
            if (along >= -width / 2 && along <= length + width / 2 && std::fabs(across) <= width / 2)
                SetBlack(image, c, r);
        }
}

struct TFrameCase {
    std::string Name;
    double TurnDegrees;
    double Width;        // of the frame line (the inner one where doubled)
    bool Doubled;        // a 9-px line 60 px outside the frame
    bool Touching;       // hatching, parcel lines and a blot touching the frame
    bool Torn;           // the top right corner bitten away
};

void PrintTo(const TFrameCase& sheet, std::ostream* out) { *out << sheet.Name; }

// The sheet's frame: a rectangle turned about the picture's centre; corners
// TopLeft, TopRight, BottomRight, BottomLeft.
struct TTrueFrame {
    TRealPoint Corners[4];
};

TTrueFrame FrameAt(double turnDegrees, double inflate)
{
    const double a = turnDegrees * Pi / 180, cs = std::cos(a), sn = std::sin(a);
    const double hx = 1000 + inflate, hy = 720 + inflate;
    const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    TTrueFrame frame;
    for (int i = 0; i < 4; ++i) {
        const double x = signs[i][0] * hx, y = signs[i][1] * hy;
        frame.Corners[i] = {1200 + cs * x - sn * y, 900 + sn * x + cs * y};
    }
    return frame;
}

void DrawFrame(QImage& image, const TTrueFrame& frame, double width)
{
    for (int i = 0; i < 4; ++i)
        Stroke(image, frame.Corners[i], frame.Corners[(i + 1) % 4], width);
}

TRealPoint Between(TRealPoint p, TRealPoint q, double t) { return {p.X + t * (q.X - p.X), p.Y + t * (q.Y - p.Y)}; }

// What every sheet has besides its frame: parcels and a long straight road
// inside (one of them parallel to the left side, 200 px in), speckle and a
// text block in the margins.
void DrawMap(QImage& image, const TTrueFrame& frame, std::mt19937& random)
{
    const TRealPoint* k = frame.Corners;
    std::uniform_real_distribution<double> unit(0.1, 0.9);
    for (int i = 0; i < 40; ++i) {
        const TRealPoint top = Between(k[0], k[1], unit(random)), bottom = Between(k[3], k[2], unit(random));
        const TRealPoint left = Between(k[0], k[3], unit(random)), right = Between(k[1], k[2], unit(random));
        Stroke(image, Between(top, bottom, unit(random)), Between(left, right, unit(random)), 2);
    }
    Stroke(image, Between(Between(k[0], k[1], 0.1), Between(k[3], k[2], 0.1), 0.1),
           Between(Between(k[0], k[1], 0.1), Between(k[3], k[2], 0.1), 0.9), 2);
    std::uniform_int_distribution<int> column(0, image.width() - 1), row(0, image.height() - 1);
    for (int i = 0; i < 3000; ++i) {
        const int c = column(random), r = row(random);
        if (c < 150 || c > image.width() - 150 || r < 130 || r > image.height() - 130)
            for (int d = 0; d < 3; ++d)
                SetBlack(image, c + d % 2, r + d / 2);
    }
    for (int line = 0; line < 3; ++line)
        for (int letter = 0; letter < 30; ++letter)
            Stroke(image, {400.0 + 14 * letter, 40.0 + 18 * line}, {400.0 + 14 * letter + 5, 40.0 + 18 * line + 12}, 2);
}

// Hatching at 45 degrees ending on the frame's inner edge, parcel lines
// running into the frame and a blot sitting on it.
void DrawTouching(QImage& image, const TTrueFrame& frame, double width)
{
    const TRealPoint* k = frame.Corners;
    for (int i = 0; i < 25; ++i) {
        const TRealPoint onLeft = Between(k[0], k[3], 0.3 + 0.01 * i), onTop = Between(k[0], k[1], 0.5 + 0.01 * i);
        Stroke(image, onLeft, {onLeft.X + 60, onLeft.Y + 60}, 1);
        Stroke(image, onTop, {onTop.X + 60, onTop.Y + 60}, 1);
    }
    for (double t : {0.2, 0.45, 0.7}) {
        const TRealPoint onRight = Between(k[1], k[2], t), onBottom = Between(k[3], k[2], t);
        Stroke(image, onRight, {onRight.X - 300, onRight.Y + 40}, 2);
        Stroke(image, onBottom, {onBottom.X + 30, onBottom.Y - 300}, 2);
    }
    const TRealPoint blot = Between(k[3], k[2], 0.35);
    Stroke(image, {blot.X - 10, blot.Y - width / 2 - 8}, {blot.X + 10, blot.Y - width / 2 - 8}, 16);
}

void TearTopRight(QImage& image, const TTrueFrame& frame)
{
    const TRealPoint corner = frame.Corners[1];
    for (int r = 0; r < image.height(); ++r)
        for (int c = 0; c < image.width(); ++c)
            if ((c - corner.X) - (r - corner.Y) > -140) // a cut at 45 degrees, 100 px inside the corner
                SetBlack(image, c, r, false);
}

class SheetFrameFinding : public testing::TestWithParam<TFrameCase> {};

TEST_P(SheetFrameFinding, CornersLieOnTheDrawnFrame)
{
    const TFrameCase& sheet = GetParam();
    std::mt19937 random(29);
    QImage image = BlankSheet(2400, 1800);
    const TTrueFrame truth = FrameAt(sheet.TurnDegrees, 0);
    DrawMap(image, truth, random);
    DrawFrame(image, truth, sheet.Width);
    if (sheet.Doubled)
        DrawFrame(image, FrameAt(sheet.TurnDegrees, 60), 9);
    if (sheet.Touching)
        DrawTouching(image, truth, sheet.Width);
    if (sheet.Torn)
        TearTopRight(image, truth);

    const TPicture picture(image);
    const std::optional<TSheetFrame> frame = FindSheetFrame(BlackViewOf(picture));
    ASSERT_TRUE(frame.has_value());
    const TRealPoint found[4] = {frame->TopLeft, frame->TopRight, frame->BottomRight, frame->BottomLeft};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(found[i].X, truth.Corners[i].X, 0.3) << "corner " << i;
        EXPECT_NEAR(found[i].Y, truth.Corners[i].Y, 0.3) << "corner " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetFrameFinding,
                         testing::Values(TFrameCase{"Upright", 0, 3, false, false, false},
                                         TFrameCase{"TurnedDoubled", 1.5, 2, true, false, false},
                                         TFrameCase{"TurnedBackTouchingTorn", -3, 3, false, true, true},
                                         TFrameCase{"ThinDoubledTouching", 1.5, 1, true, true, false}),
                         [](const testing::TestParamInfo<TFrameCase>& info) { return info.param.Name; });

// Paper warp bows every side of the frame out of a straight line, while long
// map lines near it stay straight: one leaning across the left side 100 px in,
// one running the whole height in the right half. The bowed frame is still the
// frame; its corners come within the bow.
TEST(SheetFrame, WarpedFrameBeatsStraightMapLines)
{
    std::mt19937 random(23);
    QImage image = BlankSheet(2400, 1800);
    const TTrueFrame truth = FrameAt(0.5, 0);
    DrawMap(image, truth, random);
    constexpr double Bow = 6; // px at the middle of each side, outwards
    const TRealPoint centre{1200, 900};
    for (int i = 0; i < 4; ++i) {
        const TRealPoint p = truth.Corners[i], q = truth.Corners[(i + 1) % 4];
        const TRealPoint middle = Between(p, q, 0.5);
        const double length = std::hypot(middle.X - centre.X, middle.Y - centre.Y);
        const TRealPoint outwards{(middle.X - centre.X) / length, (middle.Y - centre.Y) / length};
        const auto bowed = [&](double t) {
            const TRealPoint on = Between(p, q, t);
            return TRealPoint{on.X + 4 * Bow * t * (1 - t) * outwards.X, on.Y + 4 * Bow * t * (1 - t) * outwards.Y};
        };
        for (int k = 0; k < 64; ++k)
            Stroke(image, bowed(k / 64.0), bowed((k + 1) / 64.0), 3);
    }
    Stroke(image, {260, 190}, {310, 1610}, 3);
    Stroke(image, {1900, 190}, {1870, 1610}, 3);

    const TPicture picture(image);
    const std::optional<TSheetFrame> frame = FindSheetFrame(BlackViewOf(picture));
    ASSERT_TRUE(frame.has_value());
    const TRealPoint found[4] = {frame->TopLeft, frame->TopRight, frame->BottomRight, frame->BottomLeft};
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(std::hypot(found[i].X - truth.Corners[i].X, found[i].Y - truth.Corners[i].Y), 2 * Bow) << "corner " << i;
}

TEST(SheetFrame, NoFrameGivesNothing)
{
    std::mt19937 random(7);
    QImage blank = BlankSheet(1200, 900);
    QImage map = BlankSheet(2400, 1800);
    DrawMap(map, FrameAt(0, 0), random);
    QImage twoSides = map.copy();
    const TTrueFrame frame = FrameAt(1, 0);
    Stroke(twoSides, frame.Corners[0], frame.Corners[1], 3);
    Stroke(twoSides, frame.Corners[0], frame.Corners[3], 3);
    for (const QImage& image : {blank, map, twoSides}) {
        const TPicture picture(image);
        EXPECT_FALSE(FindSheetFrame(BlackViewOf(picture)).has_value());
    }
}

// The word-at-a-time row reader and the one-pass column reader against a
// pixel-by-pixel scan, on widths around the 64-bit words and random rows with
// runs crossing word edges and touching the row's end.
TEST(FrameTransects, RunsMatchAPixelScan)
{
    std::mt19937 random(64);
    for (int width : {1, 7, 63, 64, 65, 127, 129, 1001}) {
        QImage image = BlankSheet(width, 40);
        std::bernoulli_distribution black(0.5);
        for (int r = 1; r < 40; ++r) // row 0 stays blank
            for (int c = 0; c < width; ++c)
                SetBlack(image, c, r, r % 3 == 0 ? c % 70 < 66 : black(random));
        const TPicture picture(image);
        const TBlackView view = BlackViewOf(picture);
        const auto scan = [&](bool alongRow, std::int64_t place, std::int64_t extent) {
            std::vector<std::pair<std::int64_t, std::int64_t>> runs;
            for (std::int64_t at = 0, start = -1; at <= extent; ++at) {
                const bool isBlack = at < extent && (alongRow ? view.IsBlack(at, place) : view.IsBlack(place, at));
                if (isBlack && start < 0)
                    start = at;
                else if (!isBlack && start >= 0)
                    runs.emplace_back(start, at - 1), start = -1;
            }
            return runs;
        };
        const auto pairs = [](const std::vector<TFrameRun>& runs) {
            std::vector<std::pair<std::int64_t, std::int64_t>> out;
            for (const TFrameRun& run : runs)
                out.emplace_back(run.Start, run.End);
            return out;
        };
        for (int r = 0; r < 40; ++r)
            EXPECT_EQ(pairs(FrameRowRuns(view, r)), scan(true, r, width)) << "width " << width << ", row " << r;
        std::vector<std::int64_t> columns;
        for (int c = 0; c < width; c += 3)
            columns.push_back(c);
        const auto columnRuns = FrameColumnRuns(view, columns);
        for (std::size_t k = 0; k < columns.size(); ++k)
            EXPECT_EQ(pairs(columnRuns[k]), scan(false, columns[k], 40)) << "width " << width << ", column " << columns[k];
    }
}

TSheetFrame FrameThrough(const TMapotvar& gridToPicture, double xOd, double xDo, double yOd, double yDo)
{
    TSheetFrame frame;
    frame.TopLeft = gridToPicture.Map({xDo, yOd});
    frame.TopRight = gridToPicture.Map({xOd, yOd});
    frame.BottomRight = gridToPicture.Map({xOd, yDo});
    frame.BottomLeft = gridToPicture.Map({xDo, yDo});
    return frame;
}

TEST(FrameStart, CropCornersLandOnTheFrameCorners)
{
    // A sheet at 4 px per metre turned by 2 degrees, the picture's top left
    // corner at grid (740600, 1045000): X grows leftward, Y downward.
    TMapotvar sheet;
    const double turn = 2 * Pi / 180, scale = 4;
    sheet.XX = -scale * std::cos(turn);
    sheet.XY = -scale * std::sin(turn);
    sheet.YX = -scale * std::sin(turn);
    sheet.YY = scale * std::cos(turn);
    sheet.X0 = -sheet.XX * 740600 - sheet.XY * 1045000 + 30;
    sheet.Y0 = -sheet.YX * 740600 - sheet.YY * 1045000 + 40;
    const TSheetFrame frame = FrameThrough(sheet, 740100, 740600, 1045000, 1045400);
    const TMapotvar start = StartFromFrame(frame, 740100, 740600, 1045000, 1045400);
    ASSERT_TRUE(start.Valid);
    for (TRealPoint grid : {TRealPoint{740100, 1045000}, TRealPoint{740600, 1045400}, TRealPoint{740321.5, 1045177.25}}) {
        const TRealPoint expected = sheet.Map(grid), got = start.Map(grid);
        EXPECT_NEAR(got.X, expected.X, 1e-6);
        EXPECT_NEAR(got.Y, expected.Y, 1e-6);
    }
    EXPECT_FALSE(StartFromFrame(frame, 740600, 740600, 1045000, 1045400).Valid);
    EXPECT_FALSE(StartFromFrame(frame, 740100, 740600, 1045400, 1045000).Valid);
}

// The bundled example's picture carries a frame drawn 2 px wide along its
// edges (columns and rows 4-5 and 1195-1196 / 895-896); the start from it
// must turn the grid the way the example's own three points do.
TEST(FrameStart, AgreesWithTheExampleProjectsPoints)
{
    const TPicture picture = LoadPicture(MAPOTVAR_SOURCE_DIR "/examples/sheet.bmp");
    const std::optional<TSheetFrame> frame = FindSheetFrame(BlackViewOf(picture));
    ASSERT_TRUE(frame.has_value());
    EXPECT_NEAR(frame->TopLeft.X, 4.5, 0.3);
    EXPECT_NEAR(frame->TopLeft.Y, 4.5, 0.3);
    EXPECT_NEAR(frame->BottomRight.X, 1195.5, 0.3);
    EXPECT_NEAR(frame->BottomRight.Y, 895.5, 0.3);

    TMapotvar clicked; // the project's A, B and C (examples/sheet.mvp)
    clicked.Define({740549.931, 1045029.771}, {740300.221, 1045060.074}, {740280.041, 1045380.065}, {98, 63}, {595, 141}, {613, 782});
    ASSERT_TRUE(clicked.Valid);
    const TMapotvar start = StartFromFrame(*frame, 740100, 740580, 1045000, 1045450);
    ASSERT_TRUE(start.Valid);
    // Each grid axis points the same way on the picture in both, within the
    // example's 2-degree turn (and a little for the frame's other scale).
    const double axes[2][4] = {{clicked.XX, clicked.YX, start.XX, start.YX}, {clicked.XY, clicked.YY, start.XY, start.YY}};
    for (const auto& axis : axes) {
        const double cosine = (axis[0] * axis[2] + axis[1] * axis[3]) / (std::hypot(axis[0], axis[1]) * std::hypot(axis[2], axis[3]));
        EXPECT_GT(cosine, std::cos(5 * Pi / 180));
    }
}

} // namespace
