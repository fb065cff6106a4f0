#include "render/pass/MeshSpans.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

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

// The first s of [low, high] where a sign that never falls as s grows is
// at least 0, or high + 1; from a guess, galloping out. The sign there goes
// to signAt (untouched when none is).
template <typename TSign>
std::int32_t FirstNotBelow(std::int32_t low, std::int32_t high, std::int32_t guess, TSign sign, int& signAt)
{
    if (low > high)
        return high + 1;
    // The answer is the last s found at or above 0: every later look lies below it.
    const auto test = [&](std::int32_t s) {
        const int value = sign(s);
        if (value >= 0)
            signAt = value;
        return value >= 0;
    };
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

// An edge of the mesh, shared by the (one or two) triangles on its sides,
// P the corner of the lower vertex index: where its line crosses a row is
// found once for both.
struct TEdge {
    TRealPoint P, Q;
    int Rising;      // the sign of P.Y - Q.Y: OrientationSign(P, Q, point) times it never falls as X grows (0: along a row)
    double Crossing, Slope; // where the line crosses the row at grid Y = 0 and how far that moves per unit of Y, in samples: a guess
    std::int32_t Row = -1;  // the row the crossing below is of (the largest value: of every row)
    // In that row: the first s whose sign (OrientationSign(P, Q, point) times
    // Rising) is at least 0, and the first where it is above 0; W + 1 where
    // none is. Along a row: the sign of every sample, in AtLeast.
    std::int32_t AtLeast = 0, Above = 0;
};

struct TCorners {
    TRealPoint A, B, C;
    int Turn; // OrientationSign(A, B, C)
    // Per side AB, BC, CA: its edge, and which side of it is inside: with
    // Side +1 the samples from the edge's AtLeast on, with -1 those before
    // its Above (along a row: all or none, by the sign times Side).
    std::int32_t Edge[3];
    int Side[3];
};

void CrossRow(TEdge& edge, std::int32_t p, double y, const std::vector<double>& gridX, std::int32_t W)
{
    edge.Row = p;
    if (edge.P.X == edge.Q.X && edge.Rising != 0) {
        // Along a column the orientation is exactly (P.X - x) (Q.Y - P.Y),
        // the sign times Rising that of x - P.X: the same in every row.
        const auto from = gridX.begin() + 1, to = gridX.begin() + W + 1;
        edge.AtLeast = static_cast<std::int32_t>(std::lower_bound(from, to, edge.P.X) - gridX.begin());
        edge.Above = static_cast<std::int32_t>(std::upper_bound(from, to, edge.P.X) - gridX.begin());
        edge.Row = std::numeric_limits<std::int32_t>::max();
        return;
    }
    const auto sign = [&](std::int32_t s) { return OrientationSign(edge.P, edge.Q, {gridX[s], y}) * edge.Rising; };
    if (edge.Rising == 0) {
        edge.AtLeast = OrientationSign(edge.P, edge.Q, {gridX[1], y});
        return;
    }
    const double guessed = edge.Crossing + edge.Slope * y;
    const std::int32_t guess = std::isfinite(guessed) ? static_cast<std::int32_t>(std::clamp(guessed, -1.0, W + 1.0)) : 1;
    int signAt = 1;
    edge.AtLeast = FirstNotBelow(1, W, guess, sign, signAt);
    // A line that is not along a row holds the grid points of one X of it at
    // most: past them the sign is above 0. (Several samples share an X only
    // where the crop lies so far out that its doubles are coarser than a sample.)
    edge.Above = edge.AtLeast <= W && signAt == 0
                     ? static_cast<std::int32_t>(std::upper_bound(gridX.begin() + edge.AtLeast, gridX.begin() + W + 1, gridX[edge.AtLeast]) -
                                                 gridX.begin())
                     : edge.AtLeast;
}

// The samples s of [1, W] in row p whose grid points the closed triangle
// holds: [first, last], empty when first > last.
std::pair<std::int32_t, std::int32_t> RowInterval(const TCorners& t, std::vector<TEdge>& edges, std::int32_t p, double y,
                                                  const std::vector<double>& gridX, std::int32_t W)
{
    std::int32_t first = 1, last = W;
    for (int e = 0; e < 3; ++e) {
        TEdge& edge = edges[static_cast<std::size_t>(t.Edge[e])];
        if (edge.Row != p && edge.Row != std::numeric_limits<std::int32_t>::max())
            CrossRow(edge, p, y, gridX, W);
        if (edge.Rising == 0) {
            if (edge.AtLeast * t.Side[e] < 0)
                return {1, 0};
            continue;
        }
        if (t.Side[e] > 0)
            first = std::max(first, edge.AtLeast);
        else
            last = std::min(last, edge.Above - 1);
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
    std::vector<TEdge> edges;
    std::unordered_map<std::uint64_t, std::int32_t> edgeOf;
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
        for (int e = 0; e < 3; ++e) {
            const std::int32_t from = triangle[static_cast<std::size_t>(e)], to = triangle[static_cast<std::size_t>((e + 1) % 3)];
            const std::uint64_t key = std::uint64_t(static_cast<std::uint32_t>(std::min(from, to))) << 32 | static_cast<std::uint32_t>(std::max(from, to));
            const auto [at, added] = edgeOf.try_emplace(key, static_cast<std::int32_t>(edges.size()));
            if (added) {
                TEdge edge;
                edge.P = mesh.Vertices[static_cast<std::size_t>(std::min(from, to))].Grid;
                edge.Q = mesh.Vertices[static_cast<std::size_t>(std::max(from, to))].Grid;
                edge.Rising = (edge.P.Y > edge.Q.Y) - (edge.P.Y < edge.Q.Y);
                const double slope = (edge.Q.X - edge.P.X) / (edge.Q.Y - edge.P.Y); // not used along a row
                edge.Slope = slope * settings.PixelsPerMetre;
                edge.Crossing = (edge.P.X - slope * edge.P.Y - settings.XOd) * settings.PixelsPerMetre;
                edges.push_back(edge);
            }
            c.Edge[e] = at->second;
            // Inside this side: Turn times OrientationSign(from, to, point) at least 0; the edge's sign is turned
            // where it runs the other way (the exact sign changes with the order) and times its Rising.
            const TEdge& edge = edges[static_cast<std::size_t>(at->second)];
            const int order = from < to ? 1 : -1;
            c.Side[e] = c.Turn * order * (edge.Rising == 0 ? 1 : edge.Rising);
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
            const auto [first, last] = RowInterval(corners[t], edges, p, gridY[p], gridX, W);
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
