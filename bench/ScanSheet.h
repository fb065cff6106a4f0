#pragma once

// The benchmarks' A0 sheet scanned at 1200 dpi (39732 x 56173, 2.23 gigapixels):
// a grid of lines, a diagonal and lines of text-like marks, so that it
// compresses as real scans do. One row at a time (1 = black, most significant
// bit first), so that writing it in any format holds no more than a row.

#include <array>
#include <cstdint>
#include <cstring>

namespace mapotvar {

constexpr int SheetWidth = 39732, SheetHeight = 56173;

// 64 glyphs of 24 x 40 pixels: stems, bars and a slant chosen by a hash.
inline const std::array<std::array<std::uint32_t, 40>, 64>& SheetGlyphs()
{
    static const auto glyphs = [] {
        std::array<std::array<std::uint32_t, 40>, 64> table{};
        for (std::uint32_t g = 0; g < 64; ++g) {
            const std::uint32_t h = (g + 1) * 2654435761u;
            for (int r = 0; r < 40; ++r) {
                std::uint32_t bits = 0;
                if (h & 1) bits |= 0x7u << 20;                              // left stem
                if (h & 2) bits |= 0x7u << 2;                               // right stem
                if ((h & 4) && r >= 18 && r < 22) bits |= 0xFFFFFCu;        // middle bar
                if ((h & 8) && r < 4) bits |= 0xFFFFFCu;                    // top bar
                if ((h & 16) && r >= 36) bits |= 0xFFFFFCu;                 // bottom bar
                if (h & 32) bits |= 0x3u << (2 + (r * 19) / 40);            // slant
                if ((h & 64) && r >= 10 && r < 30) bits |= 0x7u << 11;      // middle stem
                table[g][static_cast<std::size_t>(r)] = bits;
            }
        }
        return table;
    }();
    return glyphs;
}

inline void SetBits(std::uint8_t* row, int from, int count, int width)
{
    for (int x = from; x < from + count && x < width; ++x)
        row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

inline void SheetRow(int y, std::uint8_t* row, int width = SheetWidth)
{
    const std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8;
    constexpr int Cell = 1181; // 2.5 cm at 1200 dpi
    if (y % Cell < 3) {
        std::memset(row, 0xFF, bytes);
        if (width % 8)
            row[bytes - 1] = static_cast<std::uint8_t>(0xFF00 >> (width % 8));
        return;
    }
    std::memset(row, 0, bytes);
    for (int x = 0; x < width; x += Cell)
        SetBits(row, x, 3, width);
    SetBits(row, static_cast<int>((static_cast<std::int64_t>(y) * 7 / 10) % width), 2, width);
    const auto& glyphs = SheetGlyphs();
    // Scanner specks: a few lone pixels a row, as dust and paper grain leave them.
    for (std::uint32_t k = 0; k < 6; ++k)
        SetBits(row, static_cast<int>(((static_cast<std::uint32_t>(y) * 6 + k) * 2654435761u >> 7) % static_cast<std::uint32_t>(width)), 1,
                width);
    for (const int band : {150, 350, 550, 750, 950}) {
        const int r = y % Cell - band;
        if (r < 0 || r >= 40)
            continue;
        for (int cell = 0; cell * Cell < width; ++cell) {
            const int start = (cell * Cell + 104) / 8 * 8;
            for (int j = 0; j < 30; ++j) {
                const int x = start + 32 * j;
                if (x + 24 > width)
                    break;
                const std::uint32_t g = ((static_cast<std::uint32_t>(cell) * 7919u + static_cast<std::uint32_t>(y / Cell) * 104729u +
                                          static_cast<std::uint32_t>(j + band) * 31u) * 2654435761u) >> 26;
                const std::uint32_t bits = glyphs[g][static_cast<std::size_t>(r)];
                row[x >> 3] |= static_cast<std::uint8_t>(bits >> 16);
                row[(x >> 3) + 1] |= static_cast<std::uint8_t>(bits >> 8);
                row[(x >> 3) + 2] |= static_cast<std::uint8_t>(bits);
            }
        }
    }
}

} // namespace mapotvar
