#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "geometry/Geom.h"
#include "picture/Picture.h"
#include "project/ProjectState.h"
#include "raster/OutputBitmap.h"
#include "output/OutputFormat.h"

namespace mapotvar {

// What a run reads of the project, copied when it starts so that a change
// made during the run (a pick on the preview) cannot alter the pass half-way.
struct TRunSettings {
    TRealPoint JtskA, JtskB, JtskC;
    TRealPoint ImgA, ImgB, ImgC;
    double XOd = 0, XDo = 0, YOd = 0, YDo = 0;
    std::int32_t PixelsPerMetre = 0;
    std::int32_t PicWidth = 0, PicHeight = 0;
    TOutputFormat Format = TOutputFormat::Bmp; // of OutputFileName: only a BMP has the 4 GiB ceiling

    static TRunSettings From(const TProjectState& state);
};

// The window and the batch command each fill these in; empty ones do nothing.
struct TRunReports {
    std::function<void(std::int32_t W)> Start;                // once, before the pass
    std::function<void(std::int32_t s, std::int32_t W)> Progress; // at most every 500 ms
    std::function<bool()> StopRequested;                       // asked after each report
};

struct TRunResult {
    TOutputBitmap Bitmap;
    bool Stopped = false;
    const char* PassName = ""; // the pass path that ran: "scalar", "avx2" or "avx512"
};

// Which instruction-set family samples the picture. All give the same bits;
// Widest takes the widest this processor has, and a path it lacks falls back
// to the next narrower one (TRunResult::PassName says which ran).
enum class TPassPath { Widest, Scalar, Avx2, Avx512 };

struct TPassOptions {
    TPassPath Path = TPassPath::Widest;
    int Threads = 0; /* 0: one per core */
};

// The longest side of an output, in pixels.
constexpr std::int32_t MaxOutputSide = std::int32_t(1) << 30;

// Output size: round((XDo - XOd) * PixelsPerMetre) and the same for Y, in
// extended precision with halves to even. Throws ERunError for a density of
// 0 or below, a width of 0, a negative size, a side above MaxOutputSide, or,
// for a BMP output, a size whose file would pass 4 GiB. Takes no memory and reads no picture.
std::pair<std::int32_t, std::int32_t> OutputSize(const TRunSettings& settings);

// OutputSize, after checking that the settings' picture size is the
// picture's and, for a GeoTIFF, that its overviews will fit in memory: what
// every kind of run checks before it takes memory.
std::pair<std::int32_t, std::int32_t> CheckedRunSize(const TRunSettings& settings, const TPicture& picture);

// Samples the picture for every output pixel. Output column W - s, row p
// shows the grid point (s / PixelsPerMetre + XOd, p / PixelsPerMetre + YOd):
// grid X grows to the left, grid Y downward. nullopt when the control points
// give no valid transform (nothing to write). A stop keeps the columns done.
// Throws ERunError when PicWidth/PicHeight are not the picture's size; an
// exception from a report ends the run and goes on to the caller.
std::optional<TRunResult> TransformRaster(const TRunSettings& settings, const TPicture& picture,
                                          const TRunReports& reports = {}, const TPassOptions& options = {});
// The same pass with a given grid -> picture transform (a least-squares fit)
// in place of the settings' three points; nullopt when it is not Valid.
std::optional<TRunResult> TransformRasterWith(const TMapotvar& gridToPicture, const TRunSettings& settings, const TPicture& picture,
                                              const TRunReports& reports = {}, const TPassOptions& options = {});

// The pass as the transform defines it, one Map per sample, in rows first ..
// last - 1 of the output: slow, and what the fast pass is held to, bit for bit.
// Leaves the bitmap's other rows alone.
void SampleByDefinition(const TRunSettings& settings, const TPicture& picture, TOutputBitmap& bitmap,
                        std::int32_t firstRow, std::int32_t lastRow);

// True at most once per 500 ms of wall-clock time (and after the clock is set back).
bool ProgressDue();

} // namespace mapotvar
