/*
 * Checks the black-pixel readers of TBlackView against a brute-force reference, on canvases whose
 * widths sit below, at and beyond 64-pixel multiples and are filled with random black pixels. For
 * each canvas, 200 random rectangle pairs go through ForEachBlack, CountBlack and
 * ForEachBlackInEither. The results are compared with a lambda that tests IsBlack on every pixel.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "crosses/BlackView.h"
#include "tests/CrossDrawing.h"

namespace mapotvar {
namespace {

using Pixels = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The readers that skip white words, count by words and visit two rectangles
// against a pixel-by-pixel scan: widths around the 64-bit words, rectangles
// reaching past every edge, and rectangles apart, touching and overlapping.
TEST(BlackView, WordReadersMatchAPixelScan)
{
    // A fixed seed makes every run draw the same canvases and rectangles, so a failure named by
    // width and trial can be repeated.
    std::mt19937 random(18);
    for (const std::int64_t width : {1, 7, 63, 64, 65, 130, 200}) {
        testing::TCanvas canvas(width, 37);
        std::bernoulli_distribution black(0.08);
        for (std::int64_t y = 0; y < canvas.Height; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                if (black(random) || (y == 5 && x % 70 < 3))
                    canvas.Set(x, y);
        const TBlackView view = canvas.View();
        // The reference walks row by row and left to right, reporting each pixel once even when it
        // lies in both rectangles. Since EXPECT_EQ compares whole vectors, the word readers must
        // keep that same order and never repeat a pixel.
        const auto scan = [&](const TPixelRect& a, const TPixelRect& b) {
            Pixels pixels;
            for (std::int64_t y = 0; y < view.Height; ++y)
                for (std::int64_t x = 0; x < view.Width; ++x) {
                    const bool inA = x >= a.X0 && x < a.X1 && y >= a.Y0 && y < a.Y1;
                    const bool inB = x >= b.X0 && x < b.X1 && y >= b.Y0 && y < b.Y1;
                    if ((inA || inB) && view.IsBlack(x, y))
                        pixels.emplace_back(x, y);
                }
            return pixels;
        };
        // Corners range 10 columns and 5 rows past each edge of the 37-row canvas, so the readers
        // must clip rectangles that start before 0 or end past Width or Height.
        std::uniform_int_distribution<std::int64_t> column(-10, width + 10), row(-5, 42);
        const auto rect = [&] {
            std::int64_t x0 = column(random), x1 = column(random), y0 = row(random), y1 = row(random);
            // Sorting the corners keeps X0 <= X1 and Y0 <= Y1; a draw of two equal values gives an
            // empty rectangle.
            return TPixelRect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
        };
        for (int trial = 0; trial < 200; ++trial) {
            // Every fourth trial uses a as both rectangles, so ForEachBlackInEither must report
            // the full overlap only once.
            const TPixelRect a = rect(), b = trial % 4 == 0 ? a : rect();
            // A value-initialised rectangle has X0 == X1, so no pixel falls inside it and scan(a,
            // none) covers a alone.
            const TPixelRect none{};
            Pixels one, either;
            ForEachBlack(view, a.X0, a.Y0, a.X1, a.Y1, [&](std::int64_t x, std::int64_t y) { one.emplace_back(x, y); });
            ForEachBlackInEither(view, a, b, [&](std::int64_t x, std::int64_t y) { either.emplace_back(x, y); });
            EXPECT_EQ(one, scan(a, none)) << "width " << width << ", trial " << trial;
            // CountBlack is checked against the number of pixels ForEachBlack visited over the
            // same rectangle.
            EXPECT_EQ(CountBlack(view, a.X0, a.Y0, a.X1, a.Y1), static_cast<std::int64_t>(one.size())) << "width " << width;
            EXPECT_EQ(either, scan(a, b)) << "width " << width << ", trial " << trial;
        }
    }
}

} // namespace
} // namespace mapotvar
