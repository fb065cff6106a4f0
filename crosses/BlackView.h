#pragma once

// A read-only view of a 1-bit picture: rows of Stride bytes, the most
// significant bit first, a set bit black. The picture's mask and the run's
// output bitmap share this layout, so the cross finder reads either.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mapotvar {

struct TBlackView {
    const std::uint8_t* Bits = nullptr;
    std::size_t Stride = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;

    bool IsBlack(std::int64_t x, std::int64_t y) const
    {
        return x >= 0 && y >= 0 && x < Width && y < Height &&
               (Bits[static_cast<std::size_t>(y) * Stride + static_cast<std::size_t>(x >> 3)] & (0x80 >> (x & 7)));
    }
    const std::uint8_t* Row(std::int64_t y) const { return Bits + static_cast<std::size_t>(y) * Stride; }
};

// Calls visit(x, y) for every black pixel of the rectangle [x0, x1) x [y0, y1),
// clipped to the picture, row by row; white bytes are skipped whole.
template <class TVisit>
void ForEachBlack(const TBlackView& view, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, TVisit&& visit)
{
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x1 > view.Width)
        x1 = view.Width;
    if (y1 > view.Height)
        y1 = view.Height;
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::int64_t firstByte = x0 >> 3, lastByte = (x1 - 1) >> 3;
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = view.Row(y);
        for (std::int64_t b = firstByte; b <= lastByte; ++b) {
            // Line drawings are mostly white: eight white bytes are passed at once.
            if (b + 8 <= lastByte + 1) {
                std::uint64_t word;
                std::memcpy(&word, row + b, sizeof word);
                if (word == 0) {
                    b += 7;
                    continue;
                }
            }
            unsigned byte = row[b];
            while (byte != 0) {
                const int bit = std::countl_zero(static_cast<std::uint8_t>(byte));
                byte &= ~(0x80u >> bit);
                const std::int64_t x = b * 8 + bit;
                if (x >= x0 && x < x1)
                    visit(x, y);
            }
        }
    }
}

// A rectangle of pixels [X0, X1) x [Y0, Y1).
struct TPixelRect {
    std::int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

// Calls visit(x, y) for every black pixel in either rectangle, once, row by
// row and left to right, as ForEachBlack over a rectangle holding both would
// (the pixels outside both are not visited).
template <class TVisit>
void ForEachBlackInEither(const TBlackView& view, const TPixelRect& a, const TPixelRect& b, TVisit&& visit)
{
    for (std::int64_t y = std::min(a.Y0, b.Y0); y < std::max(a.Y1, b.Y1); ++y) {
        const bool inA = y >= a.Y0 && y < a.Y1 && a.X0 < a.X1, inB = y >= b.Y0 && y < b.Y1 && b.X0 < b.X1;
        if (inA && inB && a.X0 <= b.X1 && b.X0 <= a.X1) { // overlapping: one span
            ForEachBlack(view, std::min(a.X0, b.X0), y, std::max(a.X1, b.X1), y + 1, visit);
            continue;
        }
        const bool aFirst = !inB || (inA && a.X0 < b.X0);
        if (aFirst ? inA : inB)
            ForEachBlack(view, aFirst ? a.X0 : b.X0, y, aFirst ? a.X1 : b.X1, y + 1, visit);
        if (aFirst ? inB : inA)
            ForEachBlack(view, aFirst ? b.X0 : a.X0, y, aFirst ? b.X1 : a.X1, y + 1, visit);
    }
}

// The number of black pixels of the rectangle [x0, x1) x [y0, y1), clipped to
// the picture.
std::int64_t CountBlack(const TBlackView& view, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);

} // namespace mapotvar

namespace mapotvar {

class TPicture;
class TOutputBitmap;
// The picture's mask of pure-black pixels, and the run's output, as views.
TBlackView BlackViewOf(const TPicture& picture);
TBlackView BlackViewOf(const TOutputBitmap& bitmap);

} // namespace mapotvar
