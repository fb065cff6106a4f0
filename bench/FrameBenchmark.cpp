// Finding the drawn frame on a 125-Mpx 1-bit sheet (12,500 x 10,000 px, the
// frame turned by 1.5 degrees, doubled, the face filled with parcels and
// hatching, speckle in the margins): processor time per find, best and median
// of nine rounds, and the corners' distance from the drawn ones.
//
//   mapotvar-bench-frame

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "crosses/SheetFrame.h"

using namespace mapotvar;

namespace {

// Each row packs eight pixels a byte and is rounded up to a whole byte, so 12,500 columns take
// 1,563 bytes (1,562.5 rounded up).
constexpr std::int32_t Width = 12500, Height = 10000;
constexpr std::size_t Stride = (Width + 7) / 8;

// A whole 1-bit sheet in memory: a set bit is black, and the most significant bit of each byte is
// the leftmost of its eight columns.
struct TSheet {
    std::vector<std::uint8_t> Bits = std::vector<std::uint8_t>(Stride * Height, 0);
    void Set(double c, double r)
    {
        // Points are rounded to the nearest pixel, and any that land off the sheet are dropped
        // without error.
        const auto column = static_cast<std::int64_t>(std::lround(c)), row = static_cast<std::int64_t>(std::lround(r));
        if (column >= 0 && row >= 0 && column < Width && row < Height)
            Bits[static_cast<std::size_t>(row) * Stride + static_cast<std::size_t>(column >> 3)] |= static_cast<std::uint8_t>(0x80 >> (column & 7));
    }
    // Good enough for a load picture: half-pixel steps, a square pen.
    void Line(TRealPoint p, TRealPoint q, int width)
    {
        const double length = std::hypot(q.X - p.X, q.Y - p.Y);
        // The pen steps half a pixel along the segment. Its square is offset by width / 2 in
        // integer division, so width 3 covers offsets -1..1 and width 2 covers -1..0.
        for (double t = 0; t <= length; t += 0.5)
            for (int a = 0; a < width; ++a)
                for (int b = 0; b < width; ++b)
                    Set(p.X + (q.X - p.X) * t / length + a - width / 2, p.Y + (q.Y - p.Y) * t / length + b - width / 2);
    }
};

// Corners of a rectangle centred on (6250, 5000) with half-sides 5600 and 4400 plus inflate,
// turned by 1.5 degrees. With y growing downward they come in the order top-left, top-right,
// bottom-right, bottom-left.
std::array<TRealPoint, 4> Frame(double inflate)
{
    const double turn = 1.5 * 3.14159265358979323846 / 180, cs = std::cos(turn), sn = std::sin(turn);
    const double hx = 5600 + inflate, hy = 4400 + inflate, signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::array<TRealPoint, 4> corners;
    for (int i = 0; i < 4; ++i)
        corners[i] = {6250 + cs * signs[i][0] * hx - sn * signs[i][1] * hy, 5000 + sn * signs[i][0] * hx + cs * signs[i][1] * hy};
    return corners;
}

double CpuSeconds()
{
    // CLOCK_PROCESS_CPUTIME_ID adds up the time of every thread in the process, so a multithreaded
    // find is charged for all of its threads.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

} // namespace

int main()
{
    TSheet sheet;
    std::mt19937 random(125);
    // Parcel ends are offset by column / 20 - 300 in [-255, 280] and row / 20 - 250 in [-210,
    // 210], so the strokes stay short.
    std::uniform_real_distribution<double> column(900, Width - 900.0), row(800, Height - 800.0);
    for (int i = 0; i < 4000; ++i) { // parcels
        const TRealPoint p{column(random), row(random)};
        sheet.Line(p, {p.X + column(random) / 20 - 300, p.Y + row(random) / 20 - 250}, 2);
    }
    // These are 3,000 one-pixel diagonals, 3 px apart, each falling 400 px over 400 px.
    for (int i = 0; i < 3000; ++i) // hatching
        sheet.Line({1500 + 3.0 * i, 2000}, {1500 + 3.0 * i + 400, 2400}, 1);
    // Halving 0..25,000 gives half-pixel columns across the full width. The row is taken modulo
    // Height, so speckle covers the margins as well as the face.
    std::uniform_int_distribution<int> anywhere(0, Width * 2);
    for (int i = 0; i < 200000; ++i)
        sheet.Set(anywhere(random) / 2.0, anywhere(random) % Height);
    const auto inner = Frame(0), outer = Frame(60);
    for (int i = 0; i < 4; ++i) {
        sheet.Line(inner[i], inner[(i + 1) % 4], 3);
        sheet.Line(outer[i], outer[(i + 1) % 4], 9);
    }

    const TBlackView view{sheet.Bits.data(), Stride, Width, Height};
    std::vector<double> seconds;
    std::optional<TSheetFrame> frame;
    // Each of the nine rounds repeats the same find. Only the last result is kept for the corner
    // check.
    for (int round = 0; round < 9; ++round) {
        const double start = CpuSeconds();
        frame = FindSheetFrame(view);
        seconds.push_back(CpuSeconds() - start);
    }
    // After sorting, front() is the best time and element 4 of the nine is the median.
    std::sort(seconds.begin(), seconds.end());
    if (!frame) {
        std::printf("frame: not found on the %d x %d sheet\n", Width, Height);
        return 1;
    }
    // The corners are listed in Frame's order so they can be compared index by index.
    const TRealPoint found[4] = {frame->TopLeft, frame->TopRight, frame->BottomRight, frame->BottomLeft};
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max(worst, std::hypot(found[i].X - inner[i].X, found[i].Y - inner[i].Y));
    std::printf("frame on %.0f Mpx: best %.1f ms, median %.1f ms of processor time; corners within %.2f px of the drawn ones\n",
                Width * 1e-6 * Height, seconds.front() * 1e3, seconds[seconds.size() / 2] * 1e3, worst);
    return 0;
}
