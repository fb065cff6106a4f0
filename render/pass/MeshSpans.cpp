#include "render/pass/MeshSpans.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "base/HugePageMemory.h"
#include "control/MeshLocate.h"
#include "raster/RunErrors.h"
#include "render/TransformRaster.h"
#include "render/pass/SampleModel.h"

namespace mapotvar {

namespace {

// The shortest text that reads back to the same double.
std::string ExactText(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The first s of [low, high] where a test that turns from false to true
// (once) as s grows is true, or high + 1; from a guess, galloping out.
template <typename TTest>
std::int32_t FirstTrue(std::int32_t low, std::int32_t high, std::int32_t guess, TTest test)
{
    if (low > high)
        return high + 1;
    guess = std::clamp(guess, low, high);
    std::int64_t below, above; // test(below) false (or below = low - 1), test(above) true (or above = high + 1)
    if (test(guess)) {
        above = guess;
        std::int64_t step = 1;
        below = guess - 1;
        while (below >= low && test(static_cast<std::int32_t>(below))) {
            above = below;
            step *= 2;
            below = std::max<std::int64_t>(std::int64_t(low) - 1, above - step);
        }
    } else {
        below = guess;
        std::int64_t step = 1;
        above = guess + 1;
        while (above <= high && !test(static_cast<std::int32_t>(above))) {
            below = above;
            step *= 2;
            above = std::min<std::int64_t>(std::int64_t(high) + 1, below + step);
        }
    }
    while (above - below > 1) {
        const std::int64_t middle = below + (above - below) / 2;
        (test(static_cast<std::int32_t>(middle)) ? above : below) = middle;
    }
    return static_cast<std::int32_t>(above);
}

struct TCorners {
    TRealPoint A, B, C;
    int Turn; // OrientationSign(A, B, C)
    // Per edge AB, BC, CA: where its line crosses the row at grid Y = 0, and
    // how far that moves per unit of Y, in samples; only a guess.
    double Crossing[3], Slope[3];
};

// The samples s of [1, W] in row y whose grid points the closed triangle
// holds: [first, last], empty when first > last.
std::pair<std::int32_t, std::int32_t> RowInterval(const TCorners& t, double y, const std::vector<double>& gridX, std::int32_t W)
{
    std::int32_t first = 1, last = W;
    const TRealPoint edges[3][2] = {{t.A, t.B}, {t.B, t.C}, {t.C, t.A}};
    for (int e = 0; e < 3; ++e) {
        const TRealPoint a = edges[e][0], b = edges[e][1];
        // Inside this edge: Turn * orientation >= 0, which grows with x at the rate Turn * (a.Y - b.Y).
        const auto inside = [&](std::int32_t s) { return OrientationSign(a, b, {gridX[s], y}) * t.Turn >= 0; };
        if (a.Y == b.Y) {
            if (!inside(1))
                return {1, 0};
            continue;
        }
        const double guessed = t.Crossing[e] + t.Slope[e] * y;
        const std::int32_t guess = std::isfinite(guessed) ? static_cast<std::int32_t>(std::clamp(guessed, -1.0, W + 1.0)) : 1;
        if (t.Turn * (a.Y - b.Y) > 0)
            first = std::max(first, FirstTrue(first, last, guess, inside));
        else
            last = std::min(last, FirstTrue(first, last, guess, [&](std::int32_t s) { return !inside(s); }) - 1);
        if (first > last)
            return {1, 0};
    }
    return {first, last};
}

} // namespace

TGridPoints::TGridPoints(const TRunSettings& settings, std::int32_t W, std::int32_t H)
    : X(static_cast<std::size_t>(W) + 1), Y(static_cast<std::size_t>(H) + 1)
{
    for (std::int32_t s = 0; s <= W; ++s)
        X[static_cast<std::size_t>(s)] = SampleGridX(s, settings);
    for (std::int32_t p = 0; p <= H; ++p)
        Y[static_cast<std::size_t>(p)] = SampleGridY(p, settings);
}

TMeshSpans::TMeshSpans(const TControlMesh& mesh, const TRunSettings& settings, const std::vector<double>& gridX,
                       const std::vector<double>& gridY, TSampleRange rowRange)
    : GridX(gridX), GridY(gridY)
{
    const auto W = static_cast<std::int32_t>(gridX.size()) - 1, H = static_cast<std::int32_t>(gridY.size()) - 1;
    Samples = std::int64_t(W) * (rowRange.Last - rowRange.First + 1);
    const std::size_t count = mesh.Triangles.size();
    std::vector<TCorners> corners(count);
    // The rows each triangle may reach, exactly: a row beyond its corners' Y holds none of it.
    std::vector<std::pair<std::int32_t, std::int32_t>> rows(count);
    const auto rowsBegin = gridY.begin() + rowRange.First, rowsEnd = gridY.begin() + rowRange.Last + 1;
    std::uint64_t reach = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const auto& triangle = mesh.Triangles[t];
        TCorners& c = corners[t];
        c.A = mesh.Vertices[static_cast<std::size_t>(triangle[0])].Grid;
        c.B = mesh.Vertices[static_cast<std::size_t>(triangle[1])].Grid;
        c.C = mesh.Vertices[static_cast<std::size_t>(triangle[2])].Grid;
        c.Turn = OrientationSign(c.A, c.B, c.C);
        const TRealPoint edges[3][2] = {{c.A, c.B}, {c.B, c.C}, {c.C, c.A}};
        for (int e = 0; e < 3; ++e) {
            const TRealPoint a = edges[e][0], b = edges[e][1];
            const double slope = (b.X - a.X) / (b.Y - a.Y); // not used where a.Y == b.Y
            c.Slope[e] = slope * settings.PixelsPerMetre;
            c.Crossing[e] = (a.X - slope * a.Y - settings.XOd) * settings.PixelsPerMetre;
        }
        const double low = std::min({c.A.Y, c.B.Y, c.C.Y}), high = std::max({c.A.Y, c.B.Y, c.C.Y});
        const auto first = static_cast<std::int32_t>(std::lower_bound(rowsBegin, rowsEnd, low) - gridY.begin());
        const auto end = static_cast<std::int32_t>(std::upper_bound(rowsBegin, rowsEnd, high) - gridY.begin());
        rows[t] = {first, end};
        if (c.Turn != 0 && first < end)
            reach += static_cast<std::uint64_t>(end - first);
    }
    // A triangle's row holds at most a few runs of it; the runs of a row one more than its triangles.
    if ((reach * 3 + std::uint64_t(H)) * sizeof(TMeshSpan) > MemoryAllowance())
        throw ERunError("Pro výpočet obrázku " + std::to_string(W) + " × " + std::to_string(H) + " bodů není dost paměti");
    OfTriangle.resize(count);
    for (std::size_t t = 0; t < count; ++t)
        if (corners[t].Turn != 0 && rows[t].first < rows[t].second)
            OfTriangle[t].reserve(static_cast<std::size_t>(rows[t].second - rows[t].first));

    // Triangles by their first row; those reaching the row at hand are active.
    std::vector<std::int32_t> order(count);
    for (std::size_t t = 0; t < count; ++t)
        order[t] = static_cast<std::int32_t>(t);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return rows[a].first < rows[b].first; });
    std::vector<std::int32_t> active;
    std::size_t next = 0;
    struct TInterval {
        std::int32_t First, Last, Triangle;
    };
    std::vector<TInterval> intervals;
    std::vector<std::int32_t> cuts;
    for (std::int32_t p = rowRange.First; p <= rowRange.Last; ++p) {
        for (; next < count && rows[order[next]].first <= p; ++next)
            if (corners[order[next]].Turn != 0)
                active.push_back(order[next]);
        std::erase_if(active, [&](std::int32_t t) { return rows[t].second <= p; });
        intervals.clear();
        cuts.clear();
        for (std::int32_t t : active) {
            const auto [first, last] = RowInterval(corners[t], gridY[p], gridX, W);
            if (first <= last) {
                intervals.push_back({first, last, t});
                cuts.push_back(first);
                cuts.push_back(last + 1);
            }
        }
        // Most rows are a chain: the intervals cover the row from end to end,
        // each starting and ending after the one before, and a sample in at
        // most two of them (one on a shared edge: every grid point there is
        // in both closed triangles). The lower index owns what two share.
        std::sort(intervals.begin(), intervals.end(), [](const TInterval& a, const TInterval& b) { return a.First < b.First; });
        bool chain = !intervals.empty() && intervals.front().First == 1 && intervals.back().Last == W;
        for (std::size_t k = 1; chain && k < intervals.size(); ++k)
            chain = intervals[k].First > intervals[k - 1].First && intervals[k].Last > intervals[k - 1].Last &&
                    intervals[k].First <= intervals[k - 1].Last + 1 && (k < 2 || intervals[k].First > intervals[k - 2].Last);
        if (chain) {
            for (std::size_t k = 0; k < intervals.size(); ++k) {
                const TInterval& i = intervals[k];
                std::int32_t first = i.First, last = i.Last;
                if (k > 0 && intervals[k - 1].Last >= first && intervals[k - 1].Triangle < i.Triangle)
                    first = intervals[k - 1].Last + 1;
                if (k + 1 < intervals.size() && intervals[k + 1].First <= last && intervals[k + 1].Triangle < i.Triangle)
                    last = intervals[k + 1].First - 1;
                if (first <= last)
                    OfTriangle[static_cast<std::size_t>(i.Triangle)].push_back({p, first, last + 1});
            }
            continue;
        }
        cuts.push_back(1);
        cuts.push_back(W + 1);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // Between two cuts one set of triangles holds every sample: the lowest index owns them.
        for (std::size_t k = 0; k + 1 < cuts.size() && cuts[k] <= W; ++k) {
            std::int32_t owner = -1;
            for (const TInterval& i : intervals)
                if (i.First <= cuts[k] && cuts[k] <= i.Last && (owner < 0 || i.Triangle < owner))
                    owner = i.Triangle;
            if (owner < 0) {
                const std::int32_t s = cuts[k];
                throw ERunError("Síť trojúhelníků nepokrývá výstup: bod výstupu ve sloupci " + std::to_string(W - s) + ", řádku " +
                                std::to_string(p) + " (X = " + ExactText(gridX[s]) + ", Y = " + ExactText(gridY[p]) +
                                ") neleží v žádném trojúhelníku");
            }
            auto& spans = OfTriangle[static_cast<std::size_t>(owner)];
            if (!spans.empty() && spans.back().P == p && spans.back().Last == cuts[k])
                spans.back().Last = cuts[k + 1];
            else
                spans.push_back({p, cuts[k], cuts[k + 1]});
        }
    }
}

} // namespace mapotvar
