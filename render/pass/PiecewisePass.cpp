#include "render/pass/PiecewisePass.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "base/HugePageMemory.h"
#include "render/pass/MeshSpans.h"

namespace mapotvar {

namespace {

// Columns of a tile: a triangle's runs are short, and a row's call of the
// family costs what it costs however long the row; the picture under a tile
// of a triangle still stays in cache.
constexpr std::int32_t TileColumns = 4096;
// Rows of runs sampled between two looks at the reports, the stop or the end of a run.
constexpr std::size_t ReportSpans = 16, HelperSpans = 64;

// One thread's band of rows, its runs and its own tables.
struct TBand {
    TSampleRange Rows;
    std::optional<TMeshSpans> Spans;
    TSampleTables Tables;
    TFixedAxis AxisU, AxisV;
    std::exception_ptr Error;
};

} // namespace

bool RunPiecewisePass(const TControlMesh& mesh, const std::vector<TMapotvar>& transforms, const TRunSettings& settings,
                      const TPicture& picture, TOutputBitmap& bitmap, TSampleRows sampleRows, const TRunReports& reports,
                      const TPassOptions& options)
{
    const std::int32_t W = bitmap.Width, H = bitmap.Height;
    const std::int64_t count = static_cast<std::int64_t>(mesh.Triangles.size());
    // Bands of at least 128 rows, as in the three-point pass; each thread has
    // tables of the three-point pass's size, so fewer where memory is short.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t threads = options.Threads > 0 ? options.Threads : cores;
    const std::uint64_t tableBytes = (std::uint64_t(W) + std::uint64_t(H) + 2) * 80;
    const std::int64_t affordable = std::max<std::int64_t>(1, static_cast<std::int64_t>(MemoryAllowance() / tableBytes / 2));
    const auto bandCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min({threads, std::int64_t(H) / 128, affordable}), 1, 64));
    std::vector<TBand> bands(static_cast<std::size_t>(bandCount));
    for (std::int32_t b = 0; b < bandCount; ++b)
        bands[static_cast<std::size_t>(b)].Rows = {static_cast<std::int32_t>(std::int64_t(H) * b / bandCount),
                                                   static_cast<std::int32_t>(std::int64_t(H) * (b + 1) / bandCount) - 1};
    // A thread stops before triangle triangleLimit; a stop lowers it to the
    // triangle where this thread stopped, so every band finishes those before.
    std::atomic<std::int64_t> triangleLimit{count};
    std::atomic<bool> abandon{false};

    // Band b, triangle by triangle; this thread (band 0) also reports and asks about the stop.
    const auto walk = [&](std::int32_t b) {
        TBand& band = bands[static_cast<std::size_t>(b)];
        const bool own = b == 0;
        band.Spans.emplace(mesh, settings, W, H, band.Rows);
        const TMeshSpans& spans = *band.Spans;
        TPassTile tile(band.Tables, band.AxisU, band.AxisV, settings, picture, bitmap, W, H);
        std::int64_t done = 0;
        for (std::int64_t t = 0; t < count; ++t) {
            const std::vector<TMeshSpan>& list = spans.OfTriangle[static_cast<std::size_t>(t)];
            if (list.empty())
                continue;
            TSampleRange columns{list.front().First, list.front().Last - 1};
            for (const TMeshSpan& span : list)
                columns.First = std::min(columns.First, span.First), columns.Last = std::max(columns.Last, span.Last - 1);
            // The row past the last one too: the vector paths look at it to see which way the picture runs.
            const TSampleRange rows{list.front().P, std::min(list.back().P + 1, H)};
            band.Tables.FillDirect(transforms[static_cast<std::size_t>(t)], spans.GridX, spans.GridY, columns, rows, band.AxisU, band.AxisV,
                                   settings.PicWidth, settings.PicHeight);
            for (std::int32_t first = columns.First; first <= columns.Last; first += TileColumns) {
                const std::int32_t last = std::min(first + TileColumns, columns.Last + 1);
                tile.StartTile(first, last);
                // Runs on consecutive rows go to the family in one call, each row within its own run.
                const std::size_t most = own ? ReportSpans : HelperSpans;
                for (std::size_t k = 0; k < list.size();) {
                    if (abandon.load(std::memory_order_relaxed) || t >= triangleLimit.load(std::memory_order_relaxed))
                        return;
                    if (own && ProgressDue()) {
                        if (reports.Progress)
                            reports.Progress(static_cast<std::int32_t>(std::int64_t(W) * done / std::max<std::int64_t>(spans.Samples, 1)), W);
                        if (reports.StopRequested && reports.StopRequested()) {
                            triangleLimit.store(t);
                            return;
                        }
                    }
                    std::size_t end = k + 1;
                    while (end < list.size() && end - k < most && list[end].P == list[end - 1].P + 1)
                        ++end;
                    tile.Runs = list.data() + k, tile.RunsRow = list[k].P;
                    sampleRows(tile, list[k].P, list[end - 1].P + 1);
                    k = end;
                }
            }
            for (const TMeshSpan& span : list)
                done += span.Last - span.First;
        }
    };
    const auto guarded = [&](std::int32_t b) {
        try {
            walk(b);
        } catch (...) {
            bands[static_cast<std::size_t>(b)].Error = std::current_exception();
            abandon = true;
        }
    };

    std::vector<std::thread> helpers;
    std::vector<std::int32_t> ownBands{0};
    for (std::int32_t b = 1; b < bandCount; ++b) {
        try {
            helpers.emplace_back(guarded, b);
        } catch (const std::system_error&) {
            ownBands.push_back(b); // no thread to be had: this one walks the band after its own
        }
    }
    for (std::int32_t b : ownBands)
        guarded(b);
    for (std::thread& helper : helpers)
        helper.join();
    // The first error by row: a sample no triangle holds, a report that threw.
    for (const TBand& band : bands)
        if (band.Error)
            std::rethrow_exception(band.Error);
    const std::int64_t limit = triangleLimit.load();
    if (limit == count)
        return false;
    // What any band did of the triangles from the one where it stopped is taken back.
    for (const TBand& band : bands)
        for (std::int64_t t = limit; t < count; ++t)
            for (const TMeshSpan& span : band.Spans->OfTriangle[static_cast<std::size_t>(t)])
                bitmap.FillWhite(std::int64_t(W) - span.Last + 1, span.P, span.Last - span.First, 1);
    return true;
}

} // namespace mapotvar
