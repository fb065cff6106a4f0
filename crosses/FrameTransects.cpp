#include "crosses/FrameTransects.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mapotvar {

std::vector<std::int64_t> FrameTransectPlaces(std::int64_t extent)
{
    const std::int64_t count = std::clamp<std::int64_t>(extent / 4, 1, MaxFrameTransects);
    std::vector<std::int64_t> places;
    for (std::int64_t k = 0; k < count; ++k)
        places.push_back((2 * k + 1) * extent / (2 * count));
    return places;
}

// A row's black runs, 64 pixels a step: blank and solid stretches cost one
// test per word, and each run edge one count of leading zeros.
std::vector<TFrameRun> FrameRowRuns(const TBlackView& view, std::int64_t row)
{
    std::vector<TFrameRun> runs;
    const std::uint8_t* bits = view.Bits + static_cast<std::size_t>(row) * view.Stride;
    const std::int64_t bytes = (static_cast<std::int64_t>(view.Width) + 7) / 8;
    bool inRun = false;
    std::int64_t start = 0;
    for (std::int64_t at = 0; at < bytes; at += 8) {
        std::uint8_t chunk[8] = {};
        std::memcpy(chunk, bits + at, static_cast<std::size_t>(std::min<std::int64_t>(8, bytes - at)));
        std::uint64_t word = 0;
        for (std::uint8_t byte : chunk)
            word = word << 8 | byte; // the leftmost pixel in the top bit
        const std::int64_t first = at * 8;
        const std::int64_t valid = std::min<std::int64_t>(64, view.Width - first);
        if (valid < 64)
            word &= ~std::uint64_t{0} << (64 - valid); // row padding is white
        int bit = 0;
        while (bit < 64) {
            const std::uint64_t look = (inRun ? ~word : word) << bit;
            if (look == 0)
                break;
            bit += std::countl_zero(look);
            if (inRun)
                runs.push_back({start, first + bit - 1});
            else
                start = first + bit;
            inRun = !inRun;
        }
    }
    if (inRun)
        runs.push_back({start, static_cast<std::int64_t>(view.Width) - 1});
    return runs;
}

// All columns' runs in one pass down the rows, so the picture is read in
// memory order once rather than a cache line per pixel per column.
std::vector<std::vector<TFrameRun>> FrameColumnRuns(const TBlackView& view, const std::vector<std::int64_t>& columns)
{
    std::vector<std::vector<TFrameRun>> runs(columns.size());
    std::vector<std::int64_t> start(columns.size(), -1);
    for (std::int64_t row = 0; row < view.Height; ++row) {
        const std::uint8_t* bits = view.Bits + static_cast<std::size_t>(row) * view.Stride;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const bool black = (bits[columns[k] >> 3] & (0x80 >> (columns[k] & 7))) != 0;
            if (black && start[k] < 0) {
                start[k] = row;
            } else if (!black && start[k] >= 0) {
                runs[k].push_back({start[k], row - 1});
                start[k] = -1;
            }
        }
    }
    for (std::size_t k = 0; k < columns.size(); ++k)
        if (start[k] >= 0)
            runs[k].push_back({start[k], static_cast<std::int64_t>(view.Height) - 1});
    return runs;
}

} // namespace mapotvar
