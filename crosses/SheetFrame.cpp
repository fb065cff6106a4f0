#include "crosses/SheetFrame.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "crosses/FrameTransects.h"
#include "geometry/ExtendedPrecision.h"

namespace mapotvar {

namespace {

// Scans come upright within a few degrees: a line more than 5 degrees off the
// picture's axes is no frame.
constexpr double MaxSlope = 0.0875;
// Frame strokes are 1 to 6 px, a little more when turned; a wider run is a
// blot, drawing touching the line, the scanner's black edge or a line lying
// along the transect.
constexpr int MaxStroke = 12;
// The fit samples up to this many places along a side: sub-pixel precision
// comes from averaging the runs' pixel steps over the line's length.
constexpr std::int64_t MaxSamples = 2048;
// Lines this close inside the outermost frame line count as the same frame
// (an outer thick and an inner thin line), as a share of the picture's size.
constexpr double DoubledGap = 0.04;
// Sides that lean against each other by more than this are no frame of one
// sheet: paper shrinks and warps, but not by 2 degrees.
constexpr double MaxLean = 0.035;
// A frame bent by the paper's warp strays this far from its chord at most, as
// a share of its length (a millimetre on a half-metre sheet is 0.2 %).
constexpr double BendShare = 0.004;
// The two lines of a doubled frame are drawn parallel; the straight guesses
// at a bent pair lean against each other by less than this.
constexpr double MaxDoubledLean = 0.01;

// One side in its own coordinates: Across is the column for the left and right
// sides and the row for the top and bottom; Along is the other.
struct TSideLook {
    const TBlackView* View = nullptr;
    bool Vertical = false; // the left or right side
    bool Near = false;     // the side at Across 0 (left, top): inward is growing Across
    std::int64_t AcrossExtent() const { return Vertical ? View->Width : View->Height; }
    std::int64_t AlongExtent() const { return Vertical ? View->Height : View->Width; }
    bool IsBlack(std::int64_t across, std::int64_t along) const
    {
        return Vertical ? View->IsBlack(across, along) : View->IsBlack(along, across);
    }
};

struct TLineGuess {
    double Offset = 0; // Across at the transects' middle
    double Slope = 0;
    int Support = 0; // transects with a run on the line (along its bow, once traced)
};

struct TSample {
    double Along = 0, Centre = 0;
    std::int64_t Width = 0;
};

// A Hough space of straight lines Across = Offset + Slope * (Along - middle).
struct TVoteSpace {
    double SlopeFrom = 0, SlopeStep = 0;
    int SlopeCount = 0;
    double OffsetFrom = 0, BinWidth = 0;
    int BinCount = 0;
};

// Every line that at least minSupport transects cross with a stroke-wide run
// between acrossFrom and acrossTo, one per peak. A run votes into its bin and
// the nearer neighbour, so a line on a bin edge is not split; each transect
// counts once per bin, so a hatched stretch cannot outvote a long line.
std::vector<TLineGuess> VotePeaks(const TFrameTransects& transects, double middle, double acrossFrom, double acrossTo,
                                  const TVoteSpace& space, int minSupport)
{
    const std::size_t cells = static_cast<std::size_t>(space.SlopeCount) * static_cast<std::size_t>(space.BinCount);
    std::vector<int> votes(cells, 0), stamp(cells, -1);
    for (std::size_t k = 0; k < transects.Along.size(); ++k) {
        const double along = transects.Along[k] - middle;
        for (const TFrameRun& run : transects.Runs[k]) {
            const double centre = run.Centre();
            if (run.Width() > MaxStroke || centre < acrossFrom || centre >= acrossTo)
                continue;
            for (int j = 0; j < space.SlopeCount; ++j) {
                const double at = (centre - (space.SlopeFrom + j * space.SlopeStep) * along - space.OffsetFrom) / space.BinWidth;
                if (at < 0 || at >= space.BinCount)
                    continue;
                const int bin = static_cast<int>(at);
                for (int b : {bin, at - bin < 0.5 ? bin - 1 : bin + 1}) {
                    if (b < 0 || b >= space.BinCount)
                        continue;
                    const std::size_t cell = static_cast<std::size_t>(j) * space.BinCount + b;
                    if (stamp[cell] != static_cast<int>(k)) {
                        stamp[cell] = static_cast<int>(k);
                        ++votes[cell];
                    }
                }
            }
        }
    }
    // A bin wider than the drift of one slope step gives the full count to a
    // run of neighbouring slopes; the middle of that run is the line's slope.
    std::vector<int> best(space.BinCount, 0), firstSlope(space.BinCount, 0), lastSlope(space.BinCount, 0);
    for (int j = 0; j < space.SlopeCount; ++j)
        for (int b = 0; b < space.BinCount; ++b) {
            const int count = votes[static_cast<std::size_t>(j) * space.BinCount + b];
            if (count > best[b]) {
                best[b] = count;
                firstSlope[b] = lastSlope[b] = j;
            } else if (count == best[b] && lastSlope[b] == j - 1) {
                lastSlope[b] = j;
            }
        }
    std::vector<TLineGuess> peaks;
    for (int b = 0; b < space.BinCount; ++b) {
        if (best[b] < minSupport)
            continue;
        bool peak = true;
        for (int d = -2; d <= 2 && peak; ++d) {
            const int n = b + d;
            if (d != 0 && n >= 0 && n < space.BinCount)
                peak = d < 0 ? best[n] < best[b] : best[n] <= best[b]; // a plateau counts once, at its start
        }
        if (peak)
            peaks.push_back({space.OffsetFrom + (b + 0.5) * space.BinWidth,
                             space.SlopeFrom + 0.5 * (firstSlope[b] + lastSlope[b]) * space.SlopeStep, best[b]});
    }
    return peaks;
}

// The least-squares line Centre = offset + slope * (Along - middle) through
// the samples, summed in extended precision; false when all share one Along.
bool FitLine(const std::vector<TSample>& samples, double middle, double& offset, double& slope)
{
    Extended meanU = 0, meanC = 0;
    for (const TSample& s : samples) {
        meanU += s.Along - middle;
        meanC += s.Centre;
    }
    meanU /= samples.size();
    meanC /= samples.size();
    Extended suu = 0, suc = 0;
    for (const TSample& s : samples) {
        suu += (s.Along - middle - meanU) * (s.Along - middle - meanU);
        suc += (s.Along - middle - meanU) * (s.Centre - meanC);
    }
    if (suu == 0)
        return false;
    slope = static_cast<double>(suc / suu);
    offset = static_cast<double>(meanC - suc / suu * meanU);
    return true;
}

// The line followed from transect to transect: paper warps a frame by up to a
// millimetre, which bows it out of a straight line's 1-px bins over most of
// its length (a straight map line stays in them). Each next run must lie
// within two pixels of where the last one and the slope put it. The result is
// the least-squares chord through the runs followed, and how many there are,
// so that the pieces a bowed line leaves in the bins become one line again.
TLineGuess TraceLine(const TFrameTransects& transects, const TLineGuess& line, double middle)
{
    const std::size_t count = transects.Along.size();
    auto nearestRun = [&](std::size_t k, double predicted, double reach) -> std::optional<double> {
        std::optional<double> nearest;
        for (const TFrameRun& run : transects.Runs[k]) {
            const double distance = std::fabs(run.Centre() - predicted);
            if (run.Width() <= MaxStroke && distance <= reach && (!nearest || distance < std::fabs(*nearest - predicted)))
                nearest = run.Centre();
        }
        return nearest;
    };
    // Start where the straight line meets a run, nearest the middle.
    std::vector<TSample> followed;
    std::size_t start = count;
    for (std::size_t d = 0; d < count && start == count; ++d)
        for (const std::size_t k : {count / 2 + d, count / 2 - d - 1}) // the second wraps past 0 to >= count
            if (k < count && start == count)
                if (const auto centre = nearestRun(k, line.Offset + line.Slope * (transects.Along[k] - middle), 1.5)) {
                    start = k;
                    followed.push_back({transects.Along[k], *centre});
                }
    if (start == count)
        return {line.Offset, line.Slope, 0};
    const double bendLimit = std::max(8.0, BendShare * (transects.Along.back() - transects.Along.front()));
    for (const int direction : {-1, 1}) {
        double along = followed.front().Along - middle, centre = followed.front().Centre;
        for (auto k = static_cast<std::ptrdiff_t>(start) + direction; k >= 0 && k < static_cast<std::ptrdiff_t>(count); k += direction) {
            const double at = transects.Along[static_cast<std::size_t>(k)] - middle;
            const auto found = nearestRun(static_cast<std::size_t>(k), centre + line.Slope * (at - along), 2.0);
            if (found && std::fabs(*found - (line.Offset + line.Slope * at)) <= bendLimit) {
                along = at;
                centre = *found;
                followed.push_back({transects.Along[static_cast<std::size_t>(k)], centre});
            }
        }
    }
    TLineGuess traced{line.Offset, line.Slope, static_cast<int>(followed.size())};
    if (!FitLine(followed, middle, traced.Offset, traced.Slope))
        traced.Offset = followed.front().Centre - line.Slope * (followed.front().Along - middle);
    return traced;
}

// The long lines of one side, outermost first: coarse 8-px bins over every
// slope a scan can have, then 1-px bins and finer slopes around each peak.
std::vector<TLineGuess> SideLines(const TFrameTransects& transects, const TSideLook& look, double& middle)
{
    const double first = transects.Along.front(), last = transects.Along.back();
    middle = 0.5 * (first + last);
    const double half = std::max(1.0, 0.5 * (last - first));
    const int minSupport = std::max<int>(6, static_cast<int>(transects.Along.size() / 4));
    const double extent = static_cast<double>(look.AcrossExtent());
    const double acrossFrom = look.Near ? 0 : extent / 2, acrossTo = look.Near ? extent / 2 : extent;

    // Coarse slopes move a line's ends by at most half a coarse bin.
    const double coarseStep = 4.0 / half;
    const int steps = static_cast<int>(std::ceil(MaxSlope / coarseStep));
    TVoteSpace coarse{-steps * coarseStep, coarseStep, 2 * steps + 1, acrossFrom - MaxSlope * half - 8, 8.0, 0};
    coarse.BinCount = static_cast<int>(std::ceil((acrossTo - coarse.OffsetFrom + MaxSlope * half + 8) / 8.0));

    std::vector<TLineGuess> lines;
    for (const TLineGuess& guess : VotePeaks(transects, middle, acrossFrom, acrossTo, coarse, minSupport)) {
        // Only the runs of the coarse line's band take part in the fine vote.
        TFrameTransects band;
        for (std::size_t k = 0; k < transects.Along.size(); ++k) {
            const double along = transects.Along[k] - middle;
            const double reach = 16 + 2 * coarseStep * std::fabs(along);
            band.Along.push_back(transects.Along[k]);
            band.Runs.emplace_back();
            for (const TFrameRun& run : transects.Runs[k])
                if (std::fabs(run.Centre() - guess.Offset - guess.Slope * along) <= reach)
                    band.Runs.back().push_back(run);
        }
        const TVoteSpace fine{guess.Slope - 2 * coarseStep, coarseStep / 8, 33, guess.Offset - 16, 1.0, 32};
        // A bowed line keeps to 1-px bins over only part of its length; the
        // pieces are joined again by tracing below.
        for (const TLineGuess& line : VotePeaks(band, middle, acrossFrom, acrossTo, fine, std::max(6, minSupport / 2)))
            lines.push_back(line);
    }
    // Neighbouring coarse peaks look at overlapping bands, and a bowed line
    // leaves several pieces: traced, each is one line and one guess.
    std::vector<TLineGuess> traced;
    for (const TLineGuess& line : lines)
        if (const TLineGuess whole = TraceLine(transects, line, middle); whole.Support >= minSupport)
            traced.push_back(whole);
    std::sort(traced.begin(), traced.end(), [](const TLineGuess& a, const TLineGuess& b) { return a.Offset < b.Offset; });
    std::vector<TLineGuess> distinct;
    for (const TLineGuess& line : traced) {
        if (!distinct.empty() && line.Offset - distinct.back().Offset <= 2.0) {
            if (line.Support > distinct.back().Support)
                distinct.back() = line;
        } else {
            distinct.push_back(line);
        }
    }
    if (!look.Near)
        std::reverse(distinct.begin(), distinct.end());
    return distinct;
}

// The frame is the outermost of the side's longest lines, not the longest
// itself: a map may hold long lines (grid lines, a railway) parallel to its
// frame. Where a second line runs just inside it, the frame is doubled and
// the inner line, the edge of the map face, is the one taken. It must run
// nearly as far as the outer one (hatching along the frame lines up into
// short "lines" of its own) and alongside it (a long map line near the frame
// leans across it).
std::optional<TLineGuess> ChooseFrameLine(const std::vector<TLineGuess>& lines, double gapLimit)
{
    int best = 0;
    for (const TLineGuess& line : lines)
        best = std::max(best, line.Support);
    std::optional<TLineGuess> outer, chosen;
    for (const TLineGuess& line : lines) { // outermost first
        if (line.Support * 5 < best * 3)
            continue;
        if (!outer)
            outer = chosen = line;
        else if (std::fabs(line.Offset - outer->Offset) <= gapLimit && line.Support * 5 >= outer->Support * 4 &&
                 std::fabs(line.Slope - outer->Slope) <= MaxDoubledLean)
            chosen = line;
    }
    return chosen;
}

// The run nearest the predicted line at each sample place, within reach; a
// run that reaches the end of the window is longer than any stroke.
std::vector<TSample> SampleLine(const TSideLook& look, double offset, double slope, double middle, double reach)
{
    std::vector<TSample> samples;
    const std::int64_t along = look.AlongExtent();
    const std::int64_t step = std::max<std::int64_t>(1, along / MaxSamples);
    for (std::int64_t t = step / 2; t < along; t += step) {
        const double predicted = offset + slope * (static_cast<double>(t) - middle);
        const auto from = static_cast<std::int64_t>(std::floor(predicted - reach)) - MaxStroke;
        const auto to = static_cast<std::int64_t>(std::ceil(predicted + reach)) + MaxStroke;
        std::optional<TSample> nearest;
        std::int64_t start = -1;
        for (std::int64_t s = from; s <= to + 1; ++s) {
            const bool black = s <= to && look.IsBlack(s, t);
            if (black && start < 0) {
                start = s;
            } else if (!black && start >= 0) {
                const TFrameRun run{start, s - 1};
                const double distance = std::fabs(run.Centre() - predicted);
                if (start > from && run.End < to && distance <= reach &&
                    (!nearest || distance < std::fabs(nearest->Centre - predicted)))
                    nearest = TSample{static_cast<double>(t), run.Centre(), run.Width()};
                start = -1;
            }
        }
        if (nearest)
            samples.push_back(*nearest);
    }
    return samples;
}

std::int64_t MedianWidth(const std::vector<TSample>& samples)
{
    std::vector<std::int64_t> widths;
    for (const TSample& sample : samples)
        widths.push_back(sample.Width);
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    return widths[widths.size() / 2];
}

// Least squares of the centres against Along, then the runs whose centre lies
// off the line (drawing touching it on one side, a stray stroke within reach)
// dropped and the rest fitted again until none is dropped.
std::optional<TFrameSide> FitSide(const std::vector<TSample>& all, double middle)
{
    if (all.size() < 8)
        return std::nullopt;
    // Drawing that touches the stroke widens its run and pulls the centre.
    const std::int64_t widest = MedianWidth(all) + 1;
    std::vector<TSample> kept;
    for (const TSample& sample : all)
        if (sample.Width <= widest)
            kept.push_back(sample);
    TFrameSide side;
    side.Middle = middle;
    for (int round = 0; round < 10; ++round) {
        if (kept.size() < 8)
            return std::nullopt;
        if (!FitLine(kept, middle, side.Offset, side.Slope))
            return std::nullopt;
        std::vector<double> off;
        Extended squares = 0;
        for (const TSample& s : kept) {
            const double r = s.Centre - (side.Offset + side.Slope * (s.Along - middle));
            off.push_back(std::fabs(r));
            squares += static_cast<Extended>(r) * r;
        }
        side.RmsResidual = static_cast<double>(std::sqrt(squares / kept.size()));
        std::vector<double> sorted = off;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        // 1.4826 MAD is the standard deviation of a normal sample; half a pixel
        // of spread is the runs' own pixel steps and never a reason to drop.
        const double limit = std::max(3 * 1.4826 * sorted[sorted.size() / 2], 0.75);
        std::vector<TSample> inside;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (off[i] <= limit)
                inside.push_back(kept[i]);
        if (inside.size() == kept.size())
            break;
        kept = std::move(inside);
    }
    side.Samples = static_cast<int>(kept.size());
    side.Dropped = static_cast<int>(all.size() - kept.size());
    side.StrokeWidth = static_cast<double>(MedianWidth(kept));
    return side;
}

std::optional<TFrameSide> FindSide(const TSideLook& look, const TFrameTransects& transects)
{
    if (transects.Along.size() < 8)
        return std::nullopt;
    double middle = 0;
    const std::vector<TLineGuess> lines = SideLines(transects, look, middle);
    const auto pictureSize = static_cast<double>(std::min(look.View->Width, look.View->Height));
    const std::optional<TLineGuess> line = ChooseFrameLine(lines, std::max(24.0, DoubledGap * pictureSize));
    if (!line)
        return std::nullopt;
    // A first fit from the vote's 1-px guess, then a narrower look around it.
    std::optional<TFrameSide> side = FitSide(SampleLine(look, line->Offset, line->Slope, middle, 3.0), middle);
    if (side)
        side = FitSide(SampleLine(look, side->Offset, side->Slope, middle, 1.5), middle);
    return side;
}

// The crossing of a left or right side (column = f(row)) with a top or bottom
// one (row = g(column)).
TRealPoint Crossing(const TFrameSide& upright, const TFrameSide& level)
{
    const Extended column = (upright.Offset + static_cast<Extended>(upright.Slope) * (level.Offset - static_cast<Extended>(level.Slope) * level.Middle - upright.Middle)) /
                            (1 - static_cast<Extended>(upright.Slope) * level.Slope);
    const Extended row = level.Offset + level.Slope * (column - level.Middle);
    return {static_cast<double>(column), static_cast<double>(row)};
}

} // namespace

std::optional<TSheetFrame> FindSheetFrame(const TBlackView& picture)
{
    if (picture.Bits == nullptr || picture.Width < 32 || picture.Height < 32)
        return std::nullopt;
    TFrameTransects rows, columns;
    for (std::int64_t row : FrameTransectPlaces(picture.Height)) {
        rows.Along.push_back(static_cast<double>(row));
        rows.Runs.push_back(FrameRowRuns(picture, row));
    }
    const std::vector<std::int64_t> columnPlaces = FrameTransectPlaces(picture.Width);
    columns.Runs = FrameColumnRuns(picture, columnPlaces);
    for (std::int64_t column : columnPlaces)
        columns.Along.push_back(static_cast<double>(column));

    const auto left = FindSide({&picture, true, true}, rows);
    const auto right = FindSide({&picture, true, false}, rows);
    const auto top = FindSide({&picture, false, true}, columns);
    const auto bottom = FindSide({&picture, false, false}, columns);
    if (!left || !right || !top || !bottom)
        return std::nullopt;
    // Opposite sides run alike and neighbours meet square (a turned upright
    // line leans by minus the turned level line's slope).
    if (std::fabs(left->Slope - right->Slope) > MaxLean || std::fabs(top->Slope - bottom->Slope) > MaxLean ||
        std::fabs(left->Slope + top->Slope) > MaxLean)
        return std::nullopt;

    TSheetFrame frame;
    frame.Left = *left;
    frame.Top = *top;
    frame.Right = *right;
    frame.Bottom = *bottom;
    frame.TopLeft = Crossing(*left, *top);
    frame.TopRight = Crossing(*right, *top);
    frame.BottomRight = Crossing(*right, *bottom);
    frame.BottomLeft = Crossing(*left, *bottom);
    // Four lines that enclose less than a fifth of the picture either way are
    // a drawing on the sheet, not its frame.
    if (frame.TopRight.X - frame.TopLeft.X < 0.2 * picture.Width || frame.BottomLeft.Y - frame.TopLeft.Y < 0.2 * picture.Height)
        return std::nullopt;
    return frame;
}

} // namespace mapotvar
