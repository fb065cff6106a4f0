#pragma once

// The benchmarks' input: a 1-bit BMP of a scanned line drawing, written row
// by row so that even a gigapixel sheet needs no more than a row in memory.

#include <cstdint>
#include <string>

#include "base/AtomicFile.h"

namespace mapotvar {

// A sheet of thin lines: 1% or so of black, like a scanned line drawing.
inline bool IsInk(int x, int y) { return x % 97 < 2 || y % 89 < 2 || (x + y) % 1499 < 3; }

inline void WriteLineDrawingBmp(const std::string& name, int width, int height)
{
    const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    std::string header(62, '\0');
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            header[at + k] = static_cast<char>(v >> (8 * k));
    };
    header[0] = 'B', header[1] = 'M';
    put32(2, static_cast<std::uint32_t>(62 + stride * height));
    put32(10, 62), put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width)), put32(22, static_cast<std::uint32_t>(height));
    header[26] = 1, header[28] = 1;
    put32(34, static_cast<std::uint32_t>(stride * height)), put32(46, 2);
    header[58] = header[59] = header[60] = static_cast<char>(255); // index 0 black, 1 white
    TAtomicFile file(name);
    file.Write(header);
    std::string row(stride, '\0');
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            if (!IsInk(x, y))
                row[static_cast<std::size_t>(x >> 3)] |= static_cast<char>(0x80 >> (x & 7));
            else
                row[static_cast<std::size_t>(x >> 3)] &= static_cast<char>(~(0x80 >> (x & 7)));
        file.Write(row);
    }
    file.Commit();
}

} // namespace mapotvar
