#pragma once

// A read-only view of a 1-bit picture: rows of Stride bytes, the most
// significant bit first, a set bit black. The picture's mask and the run's
// output bitmap share this layout, so the cross finder reads either.

#include <cstddef>
#include <cstdint>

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
            std::uint8_t byte = row[b];
            if (byte == 0)
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                if (!(byte & (0x80 >> bit)))
                    continue;
                const std::int64_t x = b * 8 + bit;
                if (x >= x0 && x < x1)
                    visit(x, y);
            }
        }
    }
}

} // namespace mapotvar

namespace mapotvar {

class TPicture;
class TOutputBitmap;
// The picture's mask of pure-black pixels, and the run's output, as views.
TBlackView BlackViewOf(const TPicture& picture);
TBlackView BlackViewOf(const TOutputBitmap& bitmap);

} // namespace mapotvar
