#include "render/pass/PiecewisePass.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <system_error>
#include <thread>

namespace mapotvar {

namespace {

// Columns of a tile, as in the three-point pass: the picture under a tile stays in cache.
constexpr std::int32_t TileColumns = 512;
// Runs sampled between two looks at the reports or the stop.
constexpr std::size_t ReportSpans = 16, HelperSpans = 64;

// The runs of one triangle cut into bands of about equal samples, cut only
// between rows: two threads never write the same output byte.
std::vector<std::size_t> Bands(const std::vector<TMeshSpan>& spans, std::size_t count)
{
    std::int64_t total = 0;
    for (const TMeshSpan& span : spans)
        total += span.Last - span.First;
    std::vector<std::size_t> cuts{0};
    std::int64_t done = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (k > 0 && spans[k].P != spans[k - 1].P && cuts.size() < count &&
            done * std::int64_t(count) >= total * std::int64_t(cuts.size()))
            cuts.push_back(k);
        done += spans[k].Last - spans[k].First;
    }
    while (cuts.size() <= count)
        cuts.push_back(spans.size());
    return cuts;
}

} // namespace

bool RunPiecewisePass(const TMeshSpans& spans, const std::vector<TMapotvar>& transforms, const TRunSettings& settings,
                      const TPicture& picture, TOutputBitmap& bitmap, TSampleRows sampleRows, const TRunReports& reports,
                      const TPassOptions& options)
{
    const std::int32_t W = bitmap.Width, H = bitmap.Height;
    // One set of tables, each triangle filling its own range in turn: the
    // memory of the three-point pass, whatever the number of triangles.
    TSampleTables tables;
    TFixedAxis axisU, axisV;
    const TPassTile pass(tables, axisU, axisV, settings, picture, bitmap, W, H);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto planned = static_cast<std::size_t>(std::clamp<std::int64_t>(options.Threads > 0 ? options.Threads : cores, 1, 64));
    std::size_t threads = planned;
    std::barrier<> sync(static_cast<std::ptrdiff_t>(planned));
    std::atomic<bool> finished{false}, stop{false};
    const std::vector<TMeshSpan>* current = nullptr;
    TSampleRange columns;
    std::vector<std::size_t> cuts;
    std::int64_t done = 0;
    bool ownReports = false;

    // Band `band` of the current triangle's runs, tile by tile.
    const auto work = [&](std::size_t band) {
        TPassTile own = pass;
        const std::size_t from = cuts[band], to = cuts[band + 1];
        if (from >= to)
            return;
        const bool reporting = band == 0 && ownReports;
        for (std::int32_t first = columns.First; first <= columns.Last; first += TileColumns) {
            const std::int32_t last = std::min(first + TileColumns, columns.Last + 1);
            own.StartTile(first, last);
            for (std::size_t k = from; k < to; ++k) {
                if ((k - from) % (reporting ? ReportSpans : HelperSpans) == 0) {
                    if (stop.load(std::memory_order_relaxed))
                        return;
                    if (reporting && ProgressDue()) {
                        if (reports.Progress)
                            reports.Progress(static_cast<std::int32_t>(std::int64_t(W) * done / std::max<std::int64_t>(spans.Samples, 1)), W);
                        if (reports.StopRequested && reports.StopRequested()) {
                            stop = true;
                            return;
                        }
                    }
                }
                const TMeshSpan& span = (*current)[k];
                own.First = std::max(span.First, first), own.Last = std::min(span.Last, last);
                if (own.First < own.Last)
                    sampleRows(own, span.P, span.P + 1);
            }
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(planned);
    for (std::size_t band = 1; band < planned; ++band) {
        try {
            helpers.emplace_back([&, band] {
                for (;;) {
                    sync.arrive_and_wait();
                    if (finished.load())
                        return;
                    work(band);
                    sync.arrive_and_wait();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the bands are shared among those there are.
            threads = band;
            for (std::size_t missing = band; missing < planned; ++missing)
                sync.arrive_and_drop();
            break;
        }
    }
    bool working = false, stopped = false;
    const auto finish = [&] {
        if (working)
            sync.arrive_and_wait();
        finished = true;
        sync.arrive_and_wait();
        for (std::thread& helper : helpers)
            helper.join();
    };
    try {
        ownReports = reports.Progress || reports.StopRequested;
        for (std::size_t t = 0; t < spans.OfTriangle.size() && !stopped; ++t) {
            const std::vector<TMeshSpan>& list = spans.OfTriangle[t];
            if (list.empty())
                continue;
            if (ProgressDue()) {
                if (reports.Progress)
                    reports.Progress(static_cast<std::int32_t>(std::int64_t(W) * done / std::max<std::int64_t>(spans.Samples, 1)), W);
                if (reports.StopRequested && reports.StopRequested()) {
                    stopped = true;
                    break;
                }
            }
            columns = {list.front().First, list.front().Last - 1};
            std::int64_t samples = 0;
            for (const TMeshSpan& span : list) {
                columns.First = std::min(columns.First, span.First), columns.Last = std::max(columns.Last, span.Last - 1);
                samples += span.Last - span.First;
            }
            // The row past the last one too: the vector paths look at it to see which way the picture runs.
            const TSampleRange rows{list.front().P, std::min(list.back().P + 1, H)};
            tables.Fill(transforms[t], settings, W, H, columns, rows);
            axisU.Fill(tables.ColumnU, tables.RowU, tables.X0, settings.PicWidth, columns, rows);
            axisV.Fill(tables.ColumnV, tables.RowV, tables.Y0, settings.PicHeight, columns, rows);
            current = &list;
            cuts = Bands(list, threads);
            working = true;
            sync.arrive_and_wait();
            work(0);
            sync.arrive_and_wait();
            working = false;
            if (stop.load()) {
                // The triangle half done is taken back whole.
                for (const TMeshSpan& span : list)
                    bitmap.FillWhite(std::int64_t(W) - span.Last + 1, span.P, span.Last - span.First, 1);
                stopped = true;
            }
            done += samples;
        }
    } catch (...) {
        // A report that throws ends the run; the helpers must be done with the bitmap first.
        stop = true;
        finish();
        throw;
    }
    finish();
    return stopped;
}

} // namespace mapotvar
