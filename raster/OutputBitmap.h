#pragma once

#include <cstdint>
#include <vector>

#include "base/HugePageMemory.h"

namespace mapotvar {


// The run's black-and-white result: W x H pixels, one bit each, rows of
// ((W + 31) / 32) * 4 bytes as the BMP file stores them, most significant bit
// first; a set bit is black. Everything outside is clipped without error.
class TOutputBitmap {
public:
    TOutputBitmap() = default;
    // Throws ERunError when the size is negative or the memory cannot be had.
    TOutputBitmap(std::int32_t width, std::int32_t height);

    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::size_t Stride = 0;
    std::vector<std::uint8_t, THugePageAllocator<std::uint8_t>> Bits;

    bool Inside(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
    bool IsBlack(std::int64_t x, std::int64_t y) const
    {
        return Inside(x, y) && (Bits[static_cast<std::size_t>(y) * Stride + static_cast<std::size_t>(x >> 3)] & (0x80 >> (x & 7)));
    }
    void Set(std::int64_t x, std::int64_t y, bool black)
    {
        if (!Inside(x, y))
            return;
        std::uint8_t& byte = Bits[static_cast<std::size_t>(y) * Stride + static_cast<std::size_t>(x >> 3)];
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        byte = black ? (byte | bit) : (byte & ~bit);
    }

    // A one-pixel line from (x1, y1) up to, but not including, (x2, y2).
    void Line(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
    void FillWhite(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
};

} // namespace mapotvar
