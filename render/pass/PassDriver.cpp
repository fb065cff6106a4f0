#include "render/pass/PassDriver.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace mapotvar {

namespace {

// Columns of a tile: the output row stays in cache while the tile is walked.
constexpr std::int32_t TileColumns = 512;
// Rows sampled between two looks at the reports, the stop or the end of a run.
constexpr std::int32_t ReportRows = 16, HelperRows = 64;

// The tiles of the pass: 512 columns each, taken in whole output bytes. A
// tile goes on to the end of the byte where its last column lies, and the
// next one starts after that byte; no byte is then written twice, nor read back.
struct TTiles {
    std::int32_t W;
    std::int64_t Count() const { return (std::int64_t(W) + TileColumns) / TileColumns; } // columns s = 0 .. W
    std::int32_t S0(std::int64_t k) const { return static_cast<std::int32_t>(k * TileColumns); }
    std::int32_t S1(std::int64_t k) const
    {
        return static_cast<std::int32_t>(std::min<std::int64_t>((k + 1) * TileColumns, std::int64_t(W) + 1));
    }
    std::int32_t ByteEnd(std::int32_t s) const { return std::min(s + ((W - s) & 7) + 1, W + 1); }
    // s = 0 (column W) falls outside the output and is dropped.
    std::int32_t First(std::int64_t k) const { return k == 0 ? 1 : ByteEnd(S0(k) - 1); }
    std::int32_t Last(std::int64_t k) const { return ByteEnd(S1(k) - 1); }
};

// Clears what the pass left in the columns s0 .. s1 - 1 except the samples
// before (s0, p), so that a stopped pass holds exactly the columns done.
void KeepPrefix(TOutputBitmap& bitmap, std::int32_t W, std::int32_t s0, std::int32_t s1, std::int32_t p)
{
    if (s1 <= s0)
        return;
    // Output columns W - s1 + 1 .. W - s0 - 1 whole, and W - s0 from row p on.
    bitmap.FillWhite(std::int64_t(W) - s1 + 1, 0, s1 - s0 - 1, bitmap.Height);
    bitmap.FillWhite(std::int64_t(W) - s0, p, 1, std::int64_t(bitmap.Height) - p);
}

} // namespace

bool RunPass(const TPassTile& pass, TSampleRows sampleRows, const TRunReports& reports, const TPassOptions& options)
{
    const std::int32_t W = pass.W, H = pass.H;
    // The rows in bands of at least 128, one thread each, every thread walking
    // all tiles of its band on its own: no thread waits for another until the
    // end. This thread takes the top band, the reports (the window handles
    // its messages in them) and the stop.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t threads = options.Threads > 0 ? options.Threads : cores;
    const auto bands = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min<std::int64_t>(threads, H / 128), 1, 64));
    const auto bandStart = [H, bands](std::int32_t band) { return static_cast<std::int32_t>(std::int64_t(H) * band / bands); };
    const TTiles tiles{W};
    const std::int64_t tileCount = tiles.Count();
    // A helper stops before tile tileLimit; a stop lowers it to the tile where
    // this thread stopped, so that every column before it is done in all bands.
    std::atomic<std::int64_t> tileLimit{tileCount};
    std::atomic<bool> abandon{false};
    std::vector<std::int32_t> reached(static_cast<std::size_t>(bands), 0); // the end of the last tile a helper began
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(bands));
    std::vector<std::pair<std::int32_t, std::int32_t>> ownRows{{0, bandStart(1)}};
    const auto helperWork = [&](std::int32_t band) {
        TPassTile own = pass;
        const std::int32_t firstRow = bandStart(band), lastRow = bandStart(band + 1);
        for (std::int64_t k = 0; k < tileLimit.load(std::memory_order_acquire); ++k) {
            own.StartTile(tiles.First(k), tiles.Last(k));
            reached[static_cast<std::size_t>(band)] = own.Last;
            for (std::int32_t p = firstRow; p < lastRow; p += HelperRows) {
                if (abandon.load(std::memory_order_relaxed) || k >= tileLimit.load(std::memory_order_relaxed))
                    return;
                sampleRows(own, p, std::min(p + HelperRows, lastRow));
            }
        }
    };
    const auto stopHelpers = [&](std::int64_t limit) {
        tileLimit.store(limit, std::memory_order_release);
        for (std::thread& helper : helpers)
            helper.join();
        helpers.clear();
    };
    for (std::int32_t band = 1; band < bands; ++band) {
        try {
            helpers.emplace_back(helperWork, band);
        } catch (const std::system_error&) {
            ownRows.emplace_back(bandStart(band), bandStart(band + 1)); // no thread to be had: this one does the band
        }
    }
    std::int32_t ownCount = 0;
    for (const auto& [from, to] : ownRows)
        ownCount += to - from;
    const std::int32_t split = ownRows.front().second; // where this thread's own band ends
    // This thread's rows at positions from .. to - 1 of its own order.
    const auto sampleOwn = [&](const TPassTile& tile, std::int32_t from, std::int32_t to) {
        std::int32_t offset = 0;
        for (const auto& [first, last] : ownRows) {
            const std::int32_t a = std::max(from - offset, 0), b = std::min(to - offset, last - first);
            if (a < b)
                sampleRows(tile, first + a, first + b);
            offset += last - first;
        }
    };

    TPassTile own = pass;
    try {
        for (std::int64_t k = 0; k < tileCount; ++k) {
            const std::int32_t s0 = tiles.S0(k), s1 = tiles.S1(k);
            own.StartTile(tiles.First(k), tiles.Last(k));
            // Positions 0 .. ownCount: the last, past the rows, only gives a report its turn.
            std::int32_t i = 0;
            bool stopped = false;
            for (; i <= ownCount; i += ReportRows) {
                if (ProgressDue()) {
                    if (reports.Progress)
                        reports.Progress(s0, W);
                    if (reports.StopRequested && reports.StopRequested()) {
                        stopped = true;
                        break;
                    }
                }
                sampleOwn(own, i, std::min(i + ReportRows, ownCount));
            }
            const bool stopAfterTile = !stopped && reports.StopRequested && reports.StopRequested();
            if (stopped || stopAfterTile) {
                // The columns done are those before (s0, i), or before s1 after a
                // whole tile, whatever was taken ahead of that; rows this thread
                // took past its own band count from its band's end.
                stopHelpers(stopped ? k : k + 1);
                std::int32_t end = own.Last;
                for (std::int32_t r : reached)
                    end = std::max(end, r);
                if (stopped)
                    KeepPrefix(pass.Bitmap, W, s0, end, std::min(i, split));
                else
                    KeepPrefix(pass.Bitmap, W, s1, end, 0);
                return true;
            }
        }
    } catch (...) {
        // A report that throws (the window handles its events there) ends
        // the run; the helpers must be done with the bitmap first.
        abandon = true;
        stopHelpers(0);
        throw;
    }
    stopHelpers(tileCount);
    return false;
}

} // namespace mapotvar
