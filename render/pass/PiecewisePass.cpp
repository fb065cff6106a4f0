#include "render/pass/PiecewisePass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "base/HugePageMemory.h"
#include "render/pass/MeshSpans.h"

namespace mapotvar {

namespace {

// Columns of a tile: wider than a triangle of any usual mesh, as every
// tile cuts each of its rows once more; the picture under a tile of a
// triangle still stays in cache.
constexpr std::int32_t TileColumns = 4096;
// Bands per thread: the threads take bands as they come free, so that one
// held up (the machine being busy) leaves its share to the others.
constexpr std::int64_t BandsPerThread = 8;
// Rows of runs sampled between two looks at the reports, the stop or the end of a run.
constexpr std::size_t ReportSpans = 16, HelperSpans = 64;

// A band of rows and its runs.
struct TBand {
    TSampleRange Rows;
    std::optional<TMeshSpans> Spans;
    std::exception_ptr Error;
};

// One thread's tables, kept from band to band.
struct TWorkspace {
    TSampleTables Tables;
    TFixedAxis AxisU, AxisV;
};

// Whether every sample of `triangle` is white because T maps all of
// it beyond one side of the picture, so it need not be walked at all. The
// three-point pass drops a row's samples whose sums are certainly outside
// the picture (TTileAxis::Possible); this is that rule for a whole triangle,
// and as safe. A sample's picture position is T at a grid point inside the
// closed triangle, rounded three times in extended precision and once to
// double; exactly, T is affine, so over the triangle it lies between its
// values at the corners, which are computed here with the same three
// extended roundings. Each of those is within 2^-63 of the largest sum of
// the terms' sizes (largest at a corner too), and the double rounding is
// within 2^-53 of the result: with a margin of 2 pixels plus 2^-56 of that
// sum, a triangle whose corners all lie past one edge by more has every
// sample below 0 or above the picture's size, which is white.
bool ImageOutsideThePicture(const TControlMesh& mesh, const std::array<std::int32_t, 3>& triangle, const TMapotvar& T,
                            double width, double height)
{
    E lowU = 0, highU = 0, lowV = 0, highV = 0, size = 0;
    for (int k = 0; k < 3; ++k) {
        const TRealPoint grid = mesh.Vertices[static_cast<std::size_t>(triangle[static_cast<std::size_t>(k)])].Grid;
        const E u = (E(T.XX) * grid.X + E(T.XY) * grid.Y) + T.X0, v = (E(T.YX) * grid.X + E(T.YY) * grid.Y) + T.Y0;
        lowU = k == 0 ? u : std::min(lowU, u), highU = k == 0 ? u : std::max(highU, u);
        lowV = k == 0 ? v : std::min(lowV, v), highV = k == 0 ? v : std::max(highV, v);
        size = std::max({size, std::fabs(E(T.XX) * grid.X) + std::fabs(E(T.XY) * grid.Y) + std::fabs(E(T.X0)),
                         std::fabs(E(T.YX) * grid.X) + std::fabs(E(T.YY) * grid.Y) + std::fabs(E(T.Y0))});
    }
    const E margin = 2 + std::ldexp(size, -56);
    // Comparisons false for a NaN: such a triangle is walked.
    return highU < -margin || lowU > width + margin || highV < -margin || lowV > height + margin;
}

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
    const auto threadCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min({threads, std::int64_t(H) / 128, affordable}), 1, 64));
    const auto bandCount =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(std::min(threadCount * BandsPerThread, std::int64_t(H) / 128), threadCount, 512));
    std::vector<TBand> bands(static_cast<std::size_t>(bandCount));
    for (std::int32_t b = 0; b < bandCount; ++b)
        bands[static_cast<std::size_t>(b)].Rows = {static_cast<std::int32_t>(std::int64_t(H) * b / bandCount),
                                                   static_cast<std::int32_t>(std::int64_t(H) * (b + 1) / bandCount) - 1};
    // A thread stops before triangle triangleLimit; a stop lowers it to the
    // triangle where this thread stopped, so every band finishes those before.
    std::atomic<std::int64_t> triangleLimit{count};
    const TGridPoints grid(settings, W, H);
    std::atomic<bool> abandon{false};
    std::atomic<std::int32_t> nextBand{0};
    std::atomic<std::int64_t> done{0}; // samples of finished runs, for the progress
    std::vector<char> blank(static_cast<std::size_t>(count));
    for (std::int64_t t = 0; t < count; ++t)
        blank[static_cast<std::size_t>(t)] = ImageOutsideThePicture(mesh, mesh.Triangles[static_cast<std::size_t>(t)],
                                                                     transforms[static_cast<std::size_t>(t)], settings.PicWidth, settings.PicHeight);

    // Band b, triangle by triangle; the own thread also reports and asks about the stop.
    const auto walk = [&](std::int32_t b, TWorkspace& work, bool own) {
        TBand& band = bands[static_cast<std::size_t>(b)];
        band.Spans.emplace(mesh, settings, grid.X, grid.Y, band.Rows);
        // After an error elsewhere every band is still looked over, so that the first error by row is the one told.
        if (abandon.load(std::memory_order_relaxed))
            return;
        const TMeshSpans& spans = *band.Spans;
        TPassTile tile(work.Tables, work.AxisU, work.AxisV, settings, picture, bitmap, W, H);
        for (std::int64_t t = 0; t < count; ++t) {
            const std::vector<TMeshSpan>& list = spans.OfTriangle[static_cast<std::size_t>(t)];
            if (list.empty())
                continue;
            std::int64_t samples = 0;
            for (const TMeshSpan& span : list)
                samples += span.Last - span.First;
            if (blank[static_cast<std::size_t>(t)]) {
                done.fetch_add(samples, std::memory_order_relaxed);
                continue; // white, as the bitmap already is
            }
            TSampleRange columns{list.front().First, list.front().Last - 1};
            for (const TMeshSpan& span : list)
                columns.First = std::min(columns.First, span.First), columns.Last = std::max(columns.Last, span.Last - 1);
            // The row past the last one too: the vector paths look at it to see which way the picture runs.
            const TSampleRange rows{list.front().P, std::min(list.back().P + 1, H)};
            work.Tables.FillDirect(transforms[static_cast<std::size_t>(t)], spans.GridX, spans.GridY, columns, rows, work.AxisU, work.AxisV,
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
                            reports.Progress(static_cast<std::int32_t>(std::int64_t(W) * done.load(std::memory_order_relaxed) /
                                                                       std::max<std::int64_t>(std::int64_t(W) * H, 1)),
                                             W);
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
            done.fetch_add(samples, std::memory_order_relaxed);
        }
        // A band done is let go, so that the next one this thread takes reuses
        // its memory (fresh pages each cost a fault); a stop finds it again.
        band.Spans.reset();
    };
    // Bands as they come free. After a stop the rest are still walked, up to
    // the triangle where it stopped, as the bitmap then holds all of those.
    const auto take = [&](bool own) {
        TWorkspace work;
        for (std::int32_t b; (b = nextBand.fetch_add(1)) < bandCount;) {
            try {
                walk(b, work, own);
            } catch (...) {
                bands[static_cast<std::size_t>(b)].Error = std::current_exception();
                abandon = true;
            }
        }
    };

    std::vector<std::thread> helpers;
    for (std::int32_t k = 1; k < threadCount; ++k) {
        try {
            helpers.emplace_back(take, false);
        } catch (const std::system_error&) {
            break; // no thread to be had: the others take its bands
        }
    }
    take(true);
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
    for (TBand& band : bands) {
        if (!band.Spans)
            band.Spans.emplace(mesh, settings, grid.X, grid.Y, band.Rows);
        for (std::int64_t t = limit; t < count; ++t)
            for (const TMeshSpan& span : band.Spans->OfTriangle[static_cast<std::size_t>(t)])
                bitmap.FillWhite(std::int64_t(W) - span.Last + 1, span.P, span.Last - span.First, 1);
    }
    return true;
}

} // namespace mapotvar
