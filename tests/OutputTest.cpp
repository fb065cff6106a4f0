#include <gtest/gtest.h>

#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Errors.h"
#include "base/AtomicFile.h"
#include "render/BitmapFont.h"
#include "output/WriteBmp.h"
#include "render/WriteOutput.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

std::string Hex(const std::string& bytes)
{
    std::string text;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X ", c);
        text += two;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

TRunSettings Grid(double xOd = 0, double yOd = 0, int perMetre = 1)
{
    TRunSettings settings;
    settings.XOd = xOd, settings.YOd = yOd, settings.PixelsPerMetre = perMetre;
    return settings;
}

TEST(WriteOutput, ByteExactSmallFiles)
{
    TProjectState none;
    TOutputBitmap ten(10, 2);
    DrawAnnotations(ten, Grid(), none);
    const std::string bytes = BmpFileBytes(ten);
    ASSERT_EQ(bytes.size(), 70u);
    EXPECT_EQ(Hex(bytes.substr(0, 62)), "42 4D 46 00 00 00 00 00 00 00 3E 00 00 00 28 00 00 00 0A 00 00 00 02 00 00 00 "
                                       "01 00 01 00 00 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 "
                                       "00 00 00 00 00 00 FF FF FF 00");
    EXPECT_EQ(Hex(bytes.substr(62)), "FF 80 00 00 F8 00 00 00"); // bottom row first

    TOutputBitmap one(1, 1);
    DrawAnnotations(one, Grid(), none);
    const std::string small = BmpFileBytes(one);
    ASSERT_EQ(small.size(), 66u);
    EXPECT_EQ(Hex(small.substr(62)), "00 00 00 00");
}

// Checks the vertical arms (columns gx - 1 and gx, rows gy - 5 .. gy + 4) in row 3
// and that nothing stands left of each cross, where no label reaches.
void ExpectCrossesAt(std::int32_t W, const std::vector<std::int32_t>& expected)
{
    TOutputBitmap bitmap(W, 20);
    TProjectState none;
    DrawAnnotations(bitmap, Grid(), none);
    std::int32_t previous = -1000;
    for (std::int32_t gx : expected) {
        SCOPED_TRACE("W = " + std::to_string(W) + ", cross at " + std::to_string(gx));
        EXPECT_TRUE(bitmap.IsBlack(gx - 1, 3));
        EXPECT_EQ(bitmap.IsBlack(gx, 3), gx < W);
        for (std::int32_t x = std::max(previous + 200, 0); x < gx - 1; ++x)
            ASSERT_FALSE(bitmap.IsBlack(x, 3)) << x;
        previous = gx;
    }
}

TEST(WriteOutput, CrossGrid)
{
    ExpectCrossesAt(600, {100, 600});
    ExpectCrossesAt(1300, {300, 800, 1300}); // the cross for i = 3 at x = -200 is not visible
    ExpectCrossesAt(250, {250});              // round(0.5) = 0
    ExpectCrossesAt(1250, {250, 750, 1250});  // round(2.5) = 2

    // The label of the cross at x = 100 reads the grid position of s = 500.
    TOutputBitmap bitmap(600, 40);
    TProjectState none;
    DrawAnnotations(bitmap, Grid(740000.4, 1045000.5, 2), none);
    TOutputBitmap label(600, 40);
    DrawText(label, 100, 0, "[740250,1045000]", false); // 1045000.5 rounds to even
    for (int y = 6; y < TextHeight(); ++y) // below the cross's arms
        for (int x = 106; x < 100 + TextWidth("[740250,1045000]"); ++x)
            EXPECT_EQ(bitmap.IsBlack(x, y), label.IsBlack(x, y)) << x << "," << y;
}

TEST(WriteOutput, PolygonPointsAndLines)
{
    TProjectState polygon;
    polygon.Points = {{100, 20, "P1"}, {0, 10, "EDGE"}, {100.001, 30, "OUT"}, {50, -20, "A"}, {50, 60, "B"}};
    polygon.Lines = {{4, 5}, {4, 99}, {0, 5}};
    TOutputBitmap bitmap(100, 40);
    DrawAnnotations(bitmap, Grid(), polygon);
    // P1 at x = 100 - 100 = 0: its cross's horizontal arm covers columns 0 .. 4 of row 20.
    for (int x = 0; x < 5; ++x)
        EXPECT_TRUE(bitmap.IsBlack(x, 20)) << x;
    // EDGE at x = W on the right edge is drawn: columns 95 .. 99 of row 10.
    EXPECT_TRUE(bitmap.IsBlack(95, 10));
    EXPECT_TRUE(bitmap.IsBlack(99, 10));
    // OUT lies just left of column 0 and is not drawn, although its arm would reach in.
    for (int x = 0; x < 5; ++x)
        EXPECT_FALSE(bitmap.IsBlack(x, 30)) << x;
    // The line A -> B crosses the bitmap in column 50 although both ends lie outside; a line naming no point is skipped.
    for (int y = 0; y < 40; ++y)
        EXPECT_TRUE(bitmap.IsBlack(50, y)) << y;
    EXPECT_FALSE(bitmap.IsBlack(51, 20));
}

TEST(WriteOutput, NameBackgroundBlanksWhatLiesUnder)
{
    TProjectState polygon;
    polygon.Points = {{50, 30, "Kostel"}};
    TOutputBitmap bitmap(100, 60);
    std::fill(bitmap.Bits.begin(), bitmap.Bits.end(), 0xFF);
    DrawAnnotations(bitmap, Grid(), polygon);
    // The text box starts at (rx + 5, ry - 15) = (55, 15); its first column holds no glyph pixel.
    EXPECT_FALSE(bitmap.IsBlack(55, 15));
    EXPECT_TRUE(bitmap.IsBlack(54, 15));
    EXPECT_TRUE(bitmap.IsBlack(55 + TextWidth("Kostel"), 15));
}

TEST(WriteOutput, LinesFarOutsideAreClippedNotWalked)
{
    TOutputBitmap bitmap(50, 50);
    bitmap.Line(-4'000'000'000'000'000'000LL, 25, 4'000'000'000'000'000'000LL, 25);
    for (int x = 0; x < 50; ++x)
        EXPECT_TRUE(bitmap.IsBlack(x, 25));
    bitmap.Line(10, 10, 10, 10); // a point-length line draws nothing
    EXPECT_FALSE(bitmap.IsBlack(10, 10));
    bitmap.Line(3, 40, 8, 30); // the end point is left out
    EXPECT_TRUE(bitmap.IsBlack(3, 40));
    EXPECT_FALSE(bitmap.IsBlack(8, 30));
    EXPECT_TRUE(bitmap.IsBlack(8, 31) || bitmap.IsBlack(7, 31));
}

TEST(WriteOutput, FailedSaveKeepsThePreviousFile)
{
    const fs::path folder = fs::temp_directory_path() / ("mapotvar-output-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string target = (folder / "out.bmp").string();
    WriteFileAtomically(target, "previous output");

    // The disk fills up part-way: a child process with a file-size limit.
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TOutputBitmap big(2000, 2000);
        TProjectState none;
        try {
            WriteOutput(big, TRunSettings{}, none, target);
        } catch (const EMapotvarError&) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(ReadWholeFile(target), "previous output");

    // A folder that does not exist, and an empty name.
    TOutputBitmap small(8, 8);
    TProjectState none;
    EXPECT_THROW(WriteOutput(small, TRunSettings{}, none, (folder / "missing" / "x.bmp").string()), EMapotvarError);
    EXPECT_THROW(WriteOutput(small, TRunSettings{}, none, ""), EMapotvarError);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1); // no leftovers
    fs::remove_all(folder);
}

} // namespace
