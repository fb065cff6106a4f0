#pragma once

// The black runs that straight cuts through a sheet cross: what the frame
// finder votes with, read a word or a row at a time.

#include <cstdint>
#include <vector>

#include "crosses/BlackView.h"

namespace mapotvar {

// Enough transects that a line covering a quarter of the picture is crossed
// by two dozen of them, few enough to stay far below a whole read of a sheet.
constexpr std::int64_t MaxFrameTransects = 96;

struct TFrameRun {
    std::int64_t Start = 0, End = 0; // first and last black pixel
    double Centre() const { return 0.5 * static_cast<double>(Start + End); }
    std::int64_t Width() const { return End - Start + 1; }
};

// Runs crossed by transects at the places Along (rows for the left and right
// sides, columns for the top and bottom).
struct TFrameTransects {
    std::vector<double> Along;
    std::vector<std::vector<TFrameRun>> Runs;
};

// Evenly spaced places across an extent: up to MaxFrameTransects, at least 4 px apart.
std::vector<std::int64_t> FrameTransectPlaces(std::int64_t extent);

// A row's black runs, left to right.
std::vector<TFrameRun> FrameRowRuns(const TBlackView& view, std::int64_t row);

// Each listed column's black runs, top to bottom.
std::vector<std::vector<TFrameRun>> FrameColumnRuns(const TBlackView& view, const std::vector<std::int64_t>& columns);

} // namespace mapotvar
