#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>

#include "base/HugePageMemory.h"
#include "raster/RunErrors.h"
#include "render/TransformRaster.h"
#include "output/WriteBmp.h"
#include "render/WriteOutput.h"

using namespace mapotvar;

namespace {

// A picture from rows of characters: '#' pure black, '.' white, 'g' grey.
TPicture PictureOf(const std::vector<std::string>& rows)
{
    QImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rows[y][x] == '#' ? qRgb(0, 0, 0) : rows[y][x] == 'g' ? qRgb(1, 1, 1) : qRgb(255, 255, 255));
    return TPicture(image);
}

std::vector<std::string> RowsOf(const TOutputBitmap& bitmap)
{
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap.Height; ++y) {
        std::string row;
        for (int x = 0; x < bitmap.Width; ++x)
            row += bitmap.IsBlack(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Grid X, Y onto picture column u = offset - X * scale, row v = Y * scale:
// with scale 1 and offset W the output shows the picture as it is.
TRunSettings Mirror(double offset, double scale, const TPicture& picture)
{
    TRunSettings settings;
    settings.JtskA = {0, 0}, settings.ImgA = {offset, 0};
    settings.JtskB = {1, 0}, settings.ImgB = {offset - scale, 0};
    settings.JtskC = {0, 1}, settings.ImgC = {offset, scale};
    settings.PixelsPerMetre = 1;
    settings.PicWidth = picture.Width;
    settings.PicHeight = picture.Height;
    return settings;
}

// The pass as the transform defines it, one Map per sample, for comparison.
TOutputBitmap ReferencePass(const TRunSettings& settings, const TPicture& picture)
{
    const auto [W, H] = OutputSize(settings);
    TOutputBitmap bitmap(W, H);
    SampleByDefinition(settings, picture, bitmap, 0, H);
    return bitmap;
}

const std::vector<std::string> LetterF = {
    "#######......",
    "##...........",
    "##...........",
    "######.......",
    "##...........",
    "##..........#",
    "##.........##",
};

TEST(TransformRaster, AsymmetricGlyphComesOutUnmirroredWithEdgesIntact)
{
    const TPicture picture = PictureOf(LetterF);
    TRunSettings settings = Mirror(13, 1, picture);
    settings.XDo = 13;
    settings.YDo = 7;
    const auto result = TransformRaster(settings, picture);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->Stopped);
    EXPECT_EQ(RowsOf(result->Bitmap), LetterF);
    // Output column W - 1 comes from s = 1 (grid X = 1) and reads picture column 12.
}

TEST(TransformRaster, HalvesRoundToEvenAndTheFarEdgeIsNeverBlack)
{
    // u = X, v = Y at 2 pixels per metre: s = 1, 3, 5 land on 0.5, 1.5, 2.5.
    const TPicture picture = PictureOf({"..#.#"});
    TRunSettings settings;
    settings.JtskA = settings.ImgA = {0, 0};
    settings.JtskB = settings.ImgB = {1, 0};
    settings.JtskC = settings.ImgC = {0, 1};
    settings.PixelsPerMetre = 2;
    settings.XDo = 5;
    settings.YDo = 0.5;
    settings.PicWidth = 5;
    settings.PicHeight = 1;
    const auto result = TransformRaster(settings, picture);
    ASSERT_TRUE(result);
    // s: 3 (1.5 -> 2), 4 (2), 5 (2.5 -> 2), 7 (3.5 -> 4), 8 (4); s = 9 (4.5 -> 4) too; s = 10 reads column 5: outside.
    // Output column = W - s with W = 10.
    EXPECT_EQ(RowsOf(result->Bitmap), std::vector<std::string>{".###.###.."});
}

// Every path, whatever the processor the tests run on: a path it lacks is
// skipped, and a path that ran says so.
class FastPass : public ::testing::TestWithParam<TPassPath> {
protected:
    void SetUp() override
    {
        const bool avx2 = __builtin_cpu_supports("avx2");
        const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        if ((GetParam() == TPassPath::Avx2 && !avx2) || (GetParam() == TPassPath::Avx512 && !avx512))
            GTEST_SKIP() << "this processor lacks what the " << Name() << " pass needs";
    }
    std::string Name() const
    {
        return GetParam() == TPassPath::Scalar ? "scalar" : GetParam() == TPassPath::Avx2 ? "avx2" : "avx512";
    }
    TPassOptions Options(int threads = 0) const
    {
        TPassOptions options;
        options.Path = GetParam();
        options.Threads = threads;
        return options;
    }
};
INSTANTIATE_TEST_SUITE_P(TransformRaster, FastPass, ::testing::Values(TPassPath::Scalar, TPassPath::Avx2, TPassPath::Avx512),
                         [](const auto& info) {
                             return std::string(info.param == TPassPath::Scalar ? "scalar" : info.param == TPassPath::Avx2 ? "avx2" : "avx512");
                         });

std::size_t BlackBytes(const TOutputBitmap& bitmap)
{
    return static_cast<std::size_t>(std::count_if(bitmap.Bits.begin(), bitmap.Bits.end(), [](std::uint8_t byte) { return byte != 0; }));
}

// Control points in metres and pixels, the crop and the density.
struct TPassCase {
    TRealPoint a, b, c, a2, b2, c2;
    double xOd, xDo, yOd, yDo;
    int perMetre;
};

TPicture RandomPicture(int width, int height)
{
    std::mt19937 random(7);
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (auto& row : rows)
        for (char& c : row)
            c = random() % 3 == 0 ? '#' : random() % 5 == 0 ? 'g' : '.';
    return PictureOf(rows);
}

// The fast pass against one Map per sample, on two threads where the output
// is high enough for them (forced, whatever the cores), and against itself on one.
void ExpectAsDefined(const TPicture& picture, const TPassCase& c, const TPassOptions& options, const std::string& name)
{
    TRunSettings settings;
    settings.JtskA = c.a, settings.JtskB = c.b, settings.JtskC = c.c;
    settings.ImgA = c.a2, settings.ImgB = c.b2, settings.ImgC = c.c2;
    settings.XOd = c.xOd, settings.XDo = c.xDo, settings.YOd = c.yOd, settings.YDo = c.yDo;
    settings.PixelsPerMetre = c.perMetre;
    settings.PicWidth = picture.Width, settings.PicHeight = picture.Height;
    TPassOptions two = options, one = options;
    two.Threads = 2, one.Threads = 1;
    const auto result = TransformRaster(settings, picture, {}, two);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->PassName, name);
    const TOutputBitmap expected = ReferencePass(settings, picture);
    EXPECT_EQ(result->Bitmap.Bits, expected.Bits) << c.xOd;
    EXPECT_GT(BlackBytes(expected), 0u); // something to compare
    EXPECT_EQ(TransformRaster(settings, picture, {}, one)->Bitmap.Bits, result->Bitmap.Bits);
}

TEST_P(FastPass, IsBitIdenticalToTheTransform)
{
    const TPicture picture = RandomPicture(77, 61);
    const TPassCase cases[] = {
        // S-JTSK sized coordinates, a turned and sheared sheet
        {{740549.931, 1045029.771}, {740300.221, 1045060.074}, {740280.041, 1045380.065}, {70, 3}, {12, 9}, {3, 60},
         740260, 740560, 1045000, 1045400, 1},
        // scale 1/2 with quarter offsets: many samples exactly on halves and on the picture's edges
        {{0, 0}, {4, 0}, {0, 4}, {0.25, 0}, {2.25, 0}, {0.25, 2}, -10, 170, -10, 140, 1},
        {{0, 0}, {1, 0}, {0, 1}, {77, 0}, {76.5, 0}, {77, 0.5}, 0, 160, 0, 125, 1},
        {{10, 10}, {20, 13}, {12, 25}, {5.5, 5.5}, {40.5, 10.5}, {8.5, 60.5}, 5, 35, 0, 100, 3}, // H = 300: two threads
        // A turned sheet in S-JTSK metres at 20 px/m: W = 1500 over three tiles and their byte ends, two threads
        {{740000, 1045000}, {740075, 1045000}, {740000, 1045015}, {74.5, 2}, {1.8, 11.1}, {76.3, 16.9},
         739999, 740074, 1044999.5, 1045014.5, 20},
        // Turned 5 degrees at 0.8 picture pixels a sample, past every edge: runs of 64 samples on two picture rows,
        // windows at the right end of a mask row and on its last row
        {{0, 0}, {100, 0}, {0, 100}, {78, -2}, {-1.6, 5}, {85, 77.6}, -5, 105, -5, 105, 3},
        // u = 10^6 X + 5 on an output two columns wide: one column spans most of the fixed-point range, and
        // the vector lanes' steps (up to 64 of them, from 7 before the tile) would leave 64 bits
        {{0, 0}, {1, 0}, {0, 1}, {5, 0}, {1e6 + 5, 0}, {5, 1}, -1, 1, 0, 300, 1},
    };
    for (const auto& c : cases)
        ExpectAsDefined(picture, c, Options(), Name());
}

TEST_P(FastPass, IsBitIdenticalWhereRunsOfSamplesSpreadWide)
{
    // Runs of 64 samples wider than 64 picture columns or higher than 8 rows,
    // while the 8 samples of an output byte stay within two rows.
    const TPicture picture = RandomPicture(300, 240);
    const TPassCase cases[] = {
        // 1.5 picture pixels a sample, turned 3 degrees
        {{0, 0}, {100, 0}, {0, 100}, {290, 5}, {140.2, 12.85}, {297.85, 154.8}, -2, 200, -2, 160, 1},
        // 1 picture pixel a sample, turned 8 degrees
        {{0, 0}, {100, 0}, {0, 100}, {295, 2}, {195.97, 15.92}, {308.92, 101.03}, -2, 300, -2, 240, 1},
    };
    for (const auto& c : cases)
        ExpectAsDefined(picture, c, Options(), Name());
}

TEST_P(FastPass, ExactWhereTheRowTermAndTheConstantCancel)
{
    // A sheet turned a quarter: picture column u = 2^-42 X + 8 Y - 8360000 + 0.5
    // with Y about 1045000. The exact computation rounds 2^-42 X + 8 Y to 64
    // bits first, which drops the 2^-42 X, so every u lands on a half and goes
    // to the even column; the true sum lies a few 2^-42 above the half.
    std::vector<std::string> rows(40, std::string(80, '.'));
    for (auto& row : rows)
        for (std::size_t x = 0; x < row.size(); x += 2)
            row[x] = '#';
    const TPicture picture = PictureOf(rows);
    TRunSettings settings;
    settings.JtskA = {0, 1045000}, settings.ImgA = {0.5, 0};
    settings.JtskB = {64, 1045000}, settings.ImgB = {0.5 + std::ldexp(1.0, -36), 64};
    settings.JtskC = {0, 1045001}, settings.ImgC = {8.5, 0};
    settings.XOd = 0, settings.XDo = 39, settings.YOd = 1045000, settings.YDo = 1045009;
    settings.PixelsPerMetre = 1;
    settings.PicWidth = picture.Width, settings.PicHeight = picture.Height;
    const auto result = TransformRaster(settings, picture, {}, Options());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->PassName, Name());
    const TOutputBitmap expected = ReferencePass(settings, picture);
    EXPECT_EQ(RowsOf(result->Bitmap), RowsOf(expected));
    EXPECT_GT(BlackBytes(expected), 0u);
}

TEST(TransformRaster, BadSettings)
{
    const TPicture picture = PictureOf({"#"});
    TRunSettings settings = Mirror(1, 1, picture);
    settings.XDo = 3, settings.YDo = 3;

    TRunSettings invalid = settings;
    invalid.JtskC = invalid.JtskB; // B = C: no transform, no result, no error
    EXPECT_FALSE(TransformRaster(invalid, picture));

    const struct {
        const char* what;
        double xOd, xDo, yOd, yDo;
        int perMetre;
        const char* message;
    } failures[] = {
        {"density 0", 0, 3, 0, 3, 0, "je 0"},
        {"W = 0", 0, 0.4, 0, 3, 1, "nulovou šířku"},
        {"W < 0", 3, 0, 0, 3, 1, "\"od\" musí být menší"},
        {"H < 0", 0, 3, 3, 0, 1, "\"od\" musí být menší"},
        {"negative density", 0, 3, 0, 3, -2, "musí být kladný, je -2"},
        {"W beyond 32 bits", 0, 1e10, 0, 1, 1, "příliš veliký"},
        {"W near 2^31", 0, 2147483000, 0, 0, 1, "2147483000 × 0 bodů je příliš veliký"},
        {"BMP above 4 GiB", 0, 70000, 0, 500000, 1, "70000 × 500000 bodů je příliš veliký: soubor BMP"},
        {"too wide for the column tables", 0, 1 << 24, 0, 0, 1, "není dost paměti"},
    };
    SetMemoryAllowance(std::size_t(1) << 30); // the tables of 2^24 columns take 1.3 GB
    for (const auto& f : failures) {
        TRunSettings bad = settings;
        bad.XOd = f.xOd, bad.XDo = f.xDo, bad.YOd = f.yOd, bad.YDo = f.yDo, bad.PixelsPerMetre = f.perMetre;
        try {
            TransformRaster(bad, picture);
            ADD_FAILURE() << f.what;
        } catch (const ERunError& error) {
            EXPECT_NE(std::string(error.what()).find(f.message), std::string::npos) << f.what << ": " << error.what();
        }
    }
    SetMemoryAllowance(0);

    TRunSettings mismatch = settings;
    mismatch.PicWidth = 2; // a size left from another picture: refused, never read past the mask
    EXPECT_THROW(TransformRaster(mismatch, picture), ERunError);

    TRunSettings flat = settings;
    flat.YDo = 0; // H = 0: a bitmap without pixels, written as an empty file
    const auto result = TransformRaster(flat, picture);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Bitmap.Width, 3);
    EXPECT_EQ(result->Bitmap.Height, 0);
    EXPECT_EQ(BmpFileBytes(result->Bitmap), "");
}

TEST(TransformRaster, ReportsAndStopKeepTheColumnsDone)
{
    const TPicture picture = PictureOf({"#"});
    TRunSettings settings;
    settings.JtskA = {0, 0}, settings.JtskB = {1, 0}, settings.JtskC = {0, 1};
    settings.ImgA = {0.5, 0.5}, settings.ImgB = {0.5, 0.5}, settings.ImgC = {0.5, 0.5}; // every sample on the black pixel
    settings.XDo = 1500, settings.YDo = 3, settings.PixelsPerMetre = 1;
    settings.PicWidth = settings.PicHeight = 1;

    std::this_thread::sleep_for(std::chrono::milliseconds(510)); // the first sample's report is then due
    std::vector<std::int32_t> started, reported;
    int stopQuestions = 0;
    TRunReports reports;
    reports.Start = [&](std::int32_t W) { started.push_back(W); };
    reports.Progress = [&](std::int32_t s, std::int32_t W) { reported.push_back(s), reported.push_back(W); };
    reports.StopRequested = [&] { return ++stopQuestions == 2; }; // the first report goes on, then stop
    const auto result = TransformRaster(settings, picture, reports);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Stopped);
    EXPECT_EQ(started, std::vector<std::int32_t>{1500});
    EXPECT_EQ(reported, (std::vector<std::int32_t>{0, 1500}));
    // Columns s = 1 .. 511 were done: output columns 989 .. 1499; the rest stays white.
    for (int x : {0, 500, 988})
        EXPECT_FALSE(result->Bitmap.IsBlack(x, 0)) << x;
    for (int x : {989, 1200, 1499})
        EXPECT_TRUE(result->Bitmap.IsBlack(x, 2)) << x;
}

// Every sample on the one black pixel, W x H, H high enough for two threads.
TRunSettings AllBlack(std::int32_t W, std::int32_t H)
{
    TRunSettings settings;
    settings.JtskA = {0, 0}, settings.JtskB = {1, 0}, settings.JtskC = {0, 1};
    settings.ImgA = {0.5, 0.5}, settings.ImgB = {0.5, 0.5}, settings.ImgC = {0.5, 0.5};
    settings.XDo = W, settings.YDo = H, settings.PixelsPerMetre = 1;
    settings.PicWidth = settings.PicHeight = 1;
    return settings;
}

TEST(TransformRaster, StopInsideATileOnTwoThreadsKeepsExactlyThePrefix)
{
    const TPicture picture = PictureOf({"#"});
    const TRunSettings settings = AllBlack(1500, 600);
    // The reports are timed by the clock: sleeping in the questions makes the
    // next report due. Stop at the second report of the second tile (s0 = 512,
    // row 16), while the helper thread works on rows 300 and below.
    bool afterReport = false;
    int tileEnds = 0, secondTileReports = 0;
    std::int32_t lastColumn = -1;
    TRunReports reports;
    reports.Progress = [&](std::int32_t s, std::int32_t) { afterReport = true, lastColumn = s; };
    reports.StopRequested = [&] {
        const bool report = std::exchange(afterReport, false);
        if (!report && ++tileEnds == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(510));
        if (report && lastColumn == 512 && ++secondTileReports == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(510));
        return report && lastColumn == 512 && secondTileReports == 2;
    };
    TPassOptions twoThreads;
    twoThreads.Threads = 2; // also on a machine of one core
    const auto result = TransformRaster(settings, picture, reports, twoThreads);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->Stopped);
    ASSERT_EQ(secondTileReports, 2);
    // Samples s = 1 .. 511 in every row, and s = 512 in rows 0 .. 15; output column W - s.
    for (std::int32_t y = 0; y < 600; ++y)
        for (std::int32_t s = 1; s <= 1500; ++s) {
            const bool expected = s < 512 || (s == 512 && y < 16);
            if (result->Bitmap.IsBlack(1500 - s, y) != expected)
                FAIL() << "s " << s << " row " << y;
        }
}

TEST(TransformRaster, AReportThatThrowsEndsTheRunCleanly)
{
    const TPicture picture = PictureOf({"#"});
    std::this_thread::sleep_for(std::chrono::milliseconds(510)); // the first report is due at once
    TRunReports reports;
    reports.Progress = [](std::int32_t, std::int32_t) { throw std::runtime_error("window closed"); };
    EXPECT_THROW(TransformRaster(AllBlack(1500, 600), picture, reports), std::runtime_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    reports = {};
    reports.StopRequested = [] () -> bool { throw std::runtime_error("window closed"); };
    EXPECT_THROW(TransformRaster(AllBlack(1500, 600), picture, reports), std::runtime_error);
}

TEST(ProgressDue, AtMostTwiceASecond)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    EXPECT_TRUE(ProgressDue());
    EXPECT_FALSE(ProgressDue());
}

} // namespace
