#include "crosses/ArmLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mapotvar {

namespace {

double Dot(TRealPoint a, TRealPoint b) { return a.X * b.X + a.Y * b.Y; }
TRealPoint Times(double k, TRealPoint a) { return {k * a.X, k * a.Y}; }
TRealPoint Normal(TRealPoint a) { return {-a.Y, a.X}; }

// The total least squares line through the kept pixels; false with fewer than three.
bool TotalLeastSquares(const std::vector<TPixelOnArm>& pixels, const std::vector<std::uint8_t>& keep, TArmFit& arm)
{
    long double sx = 0, sy = 0;
    int n = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (keep[i]) {
            sx += pixels[i].X;
            sy += pixels[i].Y;
            ++n;
        }
    arm.Pixels = n;
    if (n < 3)
        return false;
    const long double mx = sx / n, my = sy / n;
    long double cxx = 0, cxy = 0, cyy = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (keep[i]) {
            const long double dx = pixels[i].X - mx, dy = pixels[i].Y - my;
            cxx += dx * dx;
            cxy += dx * dy;
            cyy += dy * dy;
        }
    // The larger eigenvalue's vector is the line's direction; the smaller eigenvalue its spread across.
    const long double angle = 0.5L * std::atan2(2 * cxy, cxx - cyy);
    TRealPoint direction{static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
    if (Dot(direction, arm.Direction) < 0)
        direction = Times(-1, direction);
    const long double trace = cxx + cyy, det = cxx * cyy - cxy * cxy;
    const long double small = trace / 2 - std::sqrt(std::max(0.0L, trace * trace / 4 - det));
    arm.Point = {static_cast<double>(mx), static_cast<double>(my)};
    arm.RmsPx = static_cast<double>(std::sqrt(std::max(0.0L, small / n)));
    arm.Direction = direction;
    return true;
}

} // namespace

// On a scan the band around an
// arm also holds what the map draws over it: a line crossing the arm, a
// letter touching it, a blot, dust. So the stroke is taken step by step along
// the arm as the run of black nearest the line; steps where that run is much
// wider than the stroke (something joins it there) are left out, as is all
// black apart from the run; the line is fitted again to what is left.
void FitArmLine(const std::vector<TPixelOnArm>& pixels, TRealPoint centre, TArmFit& arm)
{
    std::vector<std::uint8_t> keep(pixels.size(), 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const TPixelOnArm& p = pixels[i];
        const std::size_t half = p.S > 0 ? 0 : 1;
        keep[i] = arm.Halves[half] && std::fabs(p.S) <= arm.Extent[half] + 0.5;
    }
    const std::vector<std::uint8_t> inReach = keep;
    struct TAcross {
        std::int64_t Step;
        double T;
        std::size_t Index;
    };
    std::vector<TAcross> across;
    std::vector<std::size_t> slots;
    std::vector<double> runWidths;
    TRealPoint point = centre, direction = arm.Direction;
    arm.Width = 0;
    for (int round = 0; round < 3; ++round) {
        const TRealPoint normal = Normal(direction);
        // The steps are the picture's own columns (rows for a steep arm): each
        // crosses the stroke in one run of nearly the same length.
        const bool byColumn = std::fabs(direction.X) >= std::fabs(direction.Y);
        // Grouped by step in one counting pass; the pixels come row by row,
        // so within a step they are already ordered across the arm, one way or the other.
        std::int64_t firstStep = std::numeric_limits<std::int64_t>::max(), lastStep = std::numeric_limits<std::int64_t>::min();
        std::size_t count = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (inReach[i]) {
                const auto step = static_cast<std::int64_t>(byColumn ? pixels[i].X : pixels[i].Y);
                firstStep = std::min(firstStep, step);
                lastStep = std::max(lastStep, step);
                ++count;
            }
        if (count == 0)
            break;
        slots.assign(static_cast<std::size_t>(lastStep - firstStep + 2), 0);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (inReach[i])
                ++slots[static_cast<std::size_t>(static_cast<std::int64_t>(byColumn ? pixels[i].X : pixels[i].Y) - firstStep) + 1];
        for (std::size_t k = 1; k < slots.size(); ++k)
            slots[k] += slots[k - 1];
        across.resize(count);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (inReach[i]) {
                const auto step = static_cast<std::int64_t>(byColumn ? pixels[i].X : pixels[i].Y);
                const TRealPoint d{pixels[i].X - point.X, pixels[i].Y - point.Y};
                across[slots[static_cast<std::size_t>(step - firstStep)]++] = {step, Dot(d, normal), i};
            }
        for (std::size_t a = 0; a < across.size();) {
            std::size_t b = a + 1;
            while (b < across.size() && across[b].Step == across[a].Step)
                ++b;
            const auto byT = [](const TAcross& x, const TAcross& y) { return x.T < y.T; };
            if (across[b - 1].T < across[a].T)
                std::reverse(across.begin() + static_cast<std::ptrdiff_t>(a), across.begin() + static_cast<std::ptrdiff_t>(b));
            if (!std::is_sorted(across.begin() + static_cast<std::ptrdiff_t>(a), across.begin() + static_cast<std::ptrdiff_t>(b), byT))
                std::sort(across.begin() + static_cast<std::ptrdiff_t>(a), across.begin() + static_cast<std::ptrdiff_t>(b), byT);
            a = b;
        }
        // Per step the run nearest the line: [first, last) in across.
        struct TRun {
            std::size_t First, Last;
        };
        std::vector<TRun> runs;
        for (std::size_t a = 0; a < across.size();) {
            std::size_t b = a;
            while (b < across.size() && across[b].Step == across[a].Step)
                ++b;
            TRun best{a, a};
            double bestDistance = 1e300;
            for (std::size_t r = a; r < b;) {
                std::size_t e = r + 1;
                while (e < b && across[e].T - across[e - 1].T <= 1.5)
                    ++e;
                const double lo = across[r].T, hi = across[e - 1].T;
                const double distance = lo > 0 ? lo : hi < 0 ? -hi : 0;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = {r, e};
                }
                r = e;
            }
            runs.push_back(best);
            a = b;
        }
        runWidths.clear();
        for (const TRun& run : runs)
            runWidths.push_back(static_cast<double>(run.Last - run.First));
        if (runWidths.empty())
            break;
        std::nth_element(runWidths.begin(), runWidths.begin() + static_cast<std::ptrdiff_t>(runWidths.size() / 2), runWidths.end());
        const double width = runWidths[runWidths.size() / 2];
        // A turned stroke's run varies by a pixel from column to column and
        // its middle lies within half the stroke of the line; a letter or a
        // blot touching the stroke widens the run, and where the stroke has a
        // gap the nearest run is some other line's. The first round's line is
        // only the prediction, so there the middle is not judged.
        const double widest = round == 0 ? width + std::max(2.0, 0.5 * width) : width + 1;
        const double offCentre = round == 0 ? 1e300 : std::max(1.0, 0.5 * width);
        std::fill(keep.begin(), keep.end(), 0);
        int kept = 0, keptSteps = 0;
        for (const TRun& run : runs)
            if (static_cast<double>(run.Last - run.First) <= widest &&
                std::fabs(across[run.First].T + across[run.Last - 1].T) / 2 <= offCentre) {
                ++keptSteps;
                for (std::size_t k = run.First; k < run.Last; ++k, ++kept)
                    keep[across[k].Index] = 1;
            }
        if (kept < 3)
            break;
        arm.Width = width;
        arm.KeptSteps = keptSteps;
        if (!TotalLeastSquares(pixels, keep, arm))
            break;
        point = arm.Point;
        direction = arm.Direction;
    }
    if (arm.Width == 0) {
        TotalLeastSquares(pixels, inReach, arm);
        arm.Width = -1; // the caller's count per step stands
    }
}

} // namespace mapotvar
