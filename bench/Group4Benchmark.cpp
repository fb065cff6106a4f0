// Group 4 coding of every whole 512 x 512 tile of a 1-bit BMP (as the run
// writes it): libtiff's codec against our coder's builds, best of fifteen
// rounds each, the bytes checked equal.
//
//   mapotvar-bench-group4 OUTPUT.bmp

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "output/Group4Encoder.h"
#include "output/TiffTiles.h"

using namespace mapotvar;

namespace {

// Reads a 32-bit little-endian value by shifting in the bytes from the highest one down. Callers
// stay inside the 62 bytes checked below.
std::uint32_t Little(const std::vector<char>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mapotvar-bench-group4 OUTPUT.bmp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    // The 62 bytes are a 14-byte file header, a 40-byte info header and a two-entry palette.
    // Offset 28 holds the 16-bit bits-per-pixel field.
    if (file.size() < 62 || file[0] != 'B' || file[1] != 'M' || (Little(file, 28) & 0xFFFF) != 1) {
        std::fprintf(stderr, "%s: not a 1-bit BMP\n", argv[1]);
        return 1;
    }
    // The pixel data starts at the offset stored at 10; width is at 18 and height at 22.
    const std::size_t offset = Little(file, 10), width = Little(file, 18), height = Little(file, 22);
    // BMP rows are padded to whole 32-bit words, so width 10,000 gives 313 words, or 1,252 bytes.
    const std::size_t stride = (width + 31) / 32 * 4;
    if (offset + stride * height > file.size()) {
        std::fprintf(stderr, "%s: cut short\n", argv[1]);
        return 1;
    }
    // The tiles as the file keeps them (a 0 bit black); the row order does not matter here.
    std::vector<std::vector<std::uint8_t>> tiles;
    // Only whole tiles are taken, and partial tiles at the right and bottom edges are dropped.
    // Each tile row is copied from byte left / 8 of its sheet row.
    for (std::size_t top = 0; top + TileSide <= height; top += TileSide)
        for (std::size_t left = 0; left + TileSide <= width; left += TileSide) {
            std::vector<std::uint8_t> tile(TileBytes);
            for (std::size_t r = 0; r < TileSide; ++r)
                std::memcpy(tile.data() + r * TileRowBytes, file.data() + offset + (top + r) * stride + left / 8, TileRowBytes);
            tiles.push_back(std::move(tile));
        }
    if (tiles.empty()) {
        std::fprintf(stderr, "%s: smaller than one tile\n", argv[1]);
        return 1;
    }

    // Codes every tile fifteen times and keeps the fastest total in microseconds. The bytes of the
    // last round are compared with expected when it is given. It returns the coded tiles and that
    // best time.
    const auto measure = [&](const char* name, const std::function<std::string(std::vector<std::uint8_t>&)>& code,
                             const std::vector<std::string>* expected) {
        std::vector<std::string> coded(tiles.size());
        double best = 1e30;
        for (int round = 0; round < 15; ++round) {
            // The copy is made before the clock starts, so copying is not timed.
            std::vector<std::vector<std::uint8_t>> work = tiles; // libtiff may change the bytes it is given
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < work.size(); ++k)
                coded[k] = code(work[k]);
            best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        std::size_t bytes = 0;
        for (const std::string& tile : coded)
            bytes += tile.size();
        const bool same = !expected || coded == *expected;
        // The per-tile figure is the best total divided by the number of tiles.
        std::printf("Group 4, %-28s %8.1f us a tile  (%zu tiles, %zu bytes)%s\n", name, best / static_cast<double>(tiles.size()),
                    tiles.size(), bytes, same ? "" : "  DIFFERENT BYTES");
        return std::make_pair(coded, best);
    };
    // libtiff runs first without a check. Its output becomes the reference that each of our builds
    // must match byte for byte, and its time becomes the base for the speed ratios.
    const auto [reference, libtiff] = measure(
        "libtiff's codec", [&](std::vector<std::uint8_t>& tile) { return EncodeTileWithLibtiff(tile.data(), TTiffCompression::Group4, "bench"); },
        nullptr);
    const auto portable = measure(
        "ours, portable build",
        [](std::vector<std::uint8_t>& tile) { return EncodeGroup4Portable(tile.data(), TileRowBytes, TileRowBytes, TileSide, false); },
        &reference);
    // A ratio above 1 means our build was faster than libtiff.
    std::printf("  portable build: %.1f x libtiff's speed\n", libtiff / portable.second);
    if (Group4BitInstructionsPresent()) {
        const auto bits = measure(
            "ours, popcnt/lzcnt/BMI build",
            [](std::vector<std::uint8_t>& tile) {
                return EncodeGroup4WithBitInstructions(tile.data(), TileRowBytes, TileRowBytes, TileSide, false);
            },
            &reference);
        std::printf("  popcnt/lzcnt/BMI build (the one the program takes here): %.1f x libtiff's speed\n", libtiff / bits.second);
    } else {
        std::printf("  this processor lacks popcnt, lzcnt or BMI: the portable build is the one the program takes\n");
    }
    return 0;
}
