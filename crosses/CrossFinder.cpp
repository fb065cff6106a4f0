#include "crosses/CrossFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "control/ControlErrors.h"
#include "crosses/CrossJudge.h"
#include "crosses/CrossLocate.h"
#include "crosses/NodesInParallel.h"
#include "geometry/FixedText.h"

namespace mapotvar {

namespace {

// The first search reaches this share of the step from the prediction: a
// start clicked at a sixteenth zoom is a few per cent of the step off.
constexpr double FirstRadiusShare = 0.15;
// Below this many nodes all are searched in the wide window.
constexpr std::size_t MinNodesForSeeds = 16;
// The seeds' fit must rest on this many crosses to narrow the others' window.
constexpr int MinSeedsUsed = 5;
// The narrow window: the warp the affine leaves (1.5 % of the step at most
// on the sheets we know) with room to spare.
constexpr double NarrowRadiusShare = 0.04;
// The second look around a cross found in a window wider than the reach.
constexpr double CloseRadiusOfReach = 0.25;
constexpr double CloseRadiusMinPx = 6;

std::string Fixed2(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

struct TSearch {
    const TBlackView& Picture;
    TRealPoint DirectionU, DirectionV; // picture pixels per step along grid X and Y
    double StepM = 0, StepPx = 0, Reach = 0, FirstRadius = 0;
};

// Up to nine of the nodes, each the nearest to a point of a 3 x 3 spread
// over their index range, in index order; none where there are so few nodes
// that searching them all widely costs little.
template <class TNodes, class TKeyOf>
std::vector<std::size_t> SpreadNodes(const TNodes& nodes, TKeyOf keyOf)
{
    std::vector<std::size_t> chosen;
    if (nodes.size() < MinNodesForSeeds)
        return chosen;
    TNodeKey low = keyOf(nodes.front()), high = low;
    for (const auto& node : nodes) {
        const TNodeKey key = keyOf(node);
        low = {std::min(low.first, key.first), std::min(low.second, key.second)};
        high = {std::max(high.first, key.first), std::max(high.second, key.second)};
    }
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double k = low.first + (high.first - low.first) * a / 2.0, l = low.second + (high.second - low.second) * b / 2.0;
            std::size_t nearest = 0;
            double best = -1;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const TNodeKey key = keyOf(nodes[i]);
                const double distance = std::hypot(double(key.first) - k, double(key.second) - l);
                if (best < 0 || distance < best)
                    best = distance, nearest = i;
            }
            chosen.push_back(nearest);
        }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

bool Locate(const TSearch& search, TRealPoint predicted, double radius, TFoundCross& cross)
{
    TCrossLocation location = LocateCross(search.Picture, {predicted, search.DirectionU, search.DirectionV, radius, search.Reach});
    if (!location.Found)
        return false;
    // A window wider than the arms' reach ranks its candidates by the strokes
    // across all of it, where a map line a few pixels beside an arm can
    // outrank the arm; a look again close around what was found tells the two
    // apart by their fits.
    const double closeRadius = std::max(CloseRadiusMinPx, CloseRadiusOfReach * search.Reach);
    if (radius > search.Reach && radius > closeRadius) {
        const TCrossLocation close =
            LocateCross(search.Picture, {location.Picture, search.DirectionU, search.DirectionV, closeRadius, search.Reach});
        if (close.Found && close.Score > location.Score)
            location = close;
    }
    cross.Picture = location.Picture;
    cross.Score = location.Score;
    cross.Shape = location.Shape;
    cross.Status = TCrossStatus::Used;
    return true;
}

} // namespace

double ArmReachPx(double stepPx)
{
    return std::max(12.0, 0.05 * (std::isfinite(stepPx) ? stepPx : 0));
}

std::string FarFromFitReason(double absPx, double limitPx)
{
    return "daleko od vyrovnání křížů: |v| = " + Fixed2(absPx) + " px > " + Fixed2(limitPx) + " px";
}

std::string NeighbourReason(double differencePx, double limitPx)
{
    return "nesouhlasí se sousedními kříži: rozdíl oprav " + Fixed2(differencePx) + " px > " + Fixed2(limitPx) + " px";
}

TCrossResult FindCrosses(const TBlackView& picture, const TCrossRequest& request, std::function<bool(int, int)> progress)
{
    if (!request.Start.Valid)
        throw EControlError("Hledání křížů potřebuje výchozí umístění listu (body A, B, C)");
    const double step = request.StepM;
    if (!std::isfinite(step) || step <= 0)
        throw EControlError("Krok sítě křížů musí být kladné číslo metrů");
    // Node indexes along one axis; the count alone when it is no use (then no index is formed from it).
    const auto range = [&](double a, double b, std::int64_t& first, std::int64_t& last) -> long double {
        const long double lo = std::ceil(static_cast<long double>(std::min(a, b)) / step);
        const long double hi = std::floor(static_cast<long double>(std::max(a, b)) / step);
        const long double count = hi - lo + 1;
        if (!(count >= 1))
            return 0;
        if (count > static_cast<long double>(MaxCrossNodes) + 1 || !(std::fabs(lo) < 0x1p52L && std::fabs(hi) < 0x1p52L))
            return count;
        first = static_cast<std::int64_t>(lo);
        last = static_cast<std::int64_t>(hi);
        return count;
    };
    std::int64_t k0 = 0, k1 = -1, l0 = 0, l1 = -1;
    const long double columns = range(request.XOd, request.XDo, k0, k1);
    const long double rows = range(request.YOd, request.YDo, l0, l1);
    const long double nodes = columns * rows;
    if (!(nodes >= 1))
        throw EControlError("Krok sítě " + FixedText(step, 3) + " m nedává v ořezu žádný uzel sítě");
    if (nodes > MaxCrossNodes || k1 < k0 || l1 < l0)
        throw EControlError("Krok sítě " + FixedText(step, 3) + " m dává v ořezu " + FixedText(static_cast<double>(nodes), 0) +
                            " uzlů (nejvýš " + std::to_string(MaxCrossNodes) + "); krok je zadán v metrech");

    const TMapotvar& start = request.Start;
    const TRealPoint origin = start.Map({0, 0});
    const TRealPoint atU = start.Map({step, 0}), atV = start.Map({0, step});
    TSearch search{picture, Difference(atU, origin), Difference(atV, origin), step};
    search.StepPx = std::sqrt(std::hypot(search.DirectionU.X, search.DirectionU.Y) * std::hypot(search.DirectionV.X, search.DirectionV.Y));
    search.Reach = ArmReachPx(search.StepPx);
    search.FirstRadius = std::max(search.Reach, FirstRadiusShare * search.StepPx);

    struct TNode {
        std::int64_t K, L;
        TRealPoint Grid, Predicted;
    };
    // The rough start may put a node at the sheet's far corner just outside
    // the picture: nodes that near it are searched again once the fit is sharper.
    const auto within = [&](TRealPoint p, double margin) {
        return p.X >= -margin && p.Y >= -margin && p.X <= double(picture.Width - 1) + margin && p.Y <= double(picture.Height - 1) + margin;
    };
    std::vector<TNode> inside, near;
    for (std::int64_t k = k0; k <= k1; ++k)
        for (std::int64_t l = l0; l <= l1; ++l) {
            const TRealPoint grid{static_cast<double>(k) * step, static_cast<double>(l) * step};
            const TRealPoint predicted = start.Map(grid);
            if (within(predicted, 0))
                inside.push_back({k, l, grid, predicted});
            if (within(predicted, search.FirstRadius))
                near.push_back({k, l, grid, predicted});
        }
    TCrossResult result;
    result.Predicted = static_cast<int>(inside.size());
    if (inside.empty())
        throw EControlError("Žádný uzel sítě s krokem " + FixedText(step, 3) + " m neleží v obrázku");

    const int total = static_cast<int>(inside.size() + near.size());
    int done = 0;
    const auto tick = [&] {
        ++done;
        if (progress && !progress(done, total))
            throw EControlError("Hledání křížů zastaveno");
    };
    std::vector<TFoundCross>& crosses = result.Crosses;
    std::vector<TFoundCross> firstSearch(inside.size());
    std::vector<char> located(inside.size(), 0);
    const auto searchNodes = [&](const std::vector<std::size_t>& which, const auto& where) {
        LocateNodesInParallel(
            which.size(), request.Threads,
            [&](std::size_t n) {
                const std::size_t i = which[n];
                TFoundCross& cross = firstSearch[i];
                cross.K = inside[i].K, cross.L = inside[i].L, cross.Grid = inside[i].Grid;
                located[i] = where(i, cross);
            },
            [&](std::size_t) { tick(); });
    };
    // A few nodes spread over the sheet first, in the wide window; their fit
    // then puts the others within the paper's warp of where they are, and
    // those are searched in a window a quarter the size (the wide one again
    // where that finds nothing).
    const std::vector<std::size_t> seeds = SpreadNodes(inside, [](const TNode& node) { return TNodeKey{node.K, node.L}; });
    std::vector<std::size_t> others;
    for (std::size_t i = 0, next = 0; i < inside.size(); ++i)
        if (next < seeds.size() && seeds[next] == i)
            ++next;
        else
            others.push_back(i);
    searchNodes(seeds, [&](std::size_t i, TFoundCross& cross) { return Locate(search, inside[i].Predicted, search.FirstRadius, cross); });
    std::vector<TFoundCross> seedCrosses;
    for (const std::size_t i : seeds)
        if (located[i])
            seedCrosses.push_back(firstSearch[i]);
    const TJudged seedJudged =
        others.empty() ? TJudged{} : JudgeCrosses(seedCrosses, search.StepM, search.StepPx, search.DirectionU, search.DirectionV);
    double narrowRadius = search.FirstRadius, largest = 0;
    int seedsUsed = 0;
    for (const TFoundCross& cross : seedCrosses)
        if (cross.Status == TCrossStatus::Used) {
            ++seedsUsed;
            const TRealPoint v = Residual(seedJudged.Fit, cross);
            largest = std::max(largest, std::hypot(v.X, v.Y));
        }
    if (seedJudged.HasFit && seedsUsed >= MinSeedsUsed)
        narrowRadius = std::min(search.FirstRadius, std::max(NarrowRadiusShare * search.StepPx, 3 + 2 * largest));
    searchNodes(others, [&](std::size_t i, TFoundCross& cross) {
        if (narrowRadius < search.FirstRadius && Locate(search, seedJudged.Fit.Map(inside[i].Grid), narrowRadius, cross))
            return true;
        return Locate(search, inside[i].Predicted, search.FirstRadius, cross);
    });
    for (std::size_t i = 0; i < inside.size(); ++i)
        if (located[i])
            crosses.push_back(firstSearch[i]);
    TJudged judged = JudgeCrosses(crosses, search.StepM, search.StepPx, search.DirectionU, search.DirectionV);

    // The second search: every node without a used cross, around where the fit
    // and its neighbours' local correction put it, in a small window.
    if (judged.HasFit) {
        std::map<TNodeKey, std::size_t> used;
        std::vector<TRealPoint> residuals;
        UsedByNode(crosses, judged.Fit, used, residuals);
        const TRealPoint fitOrigin = judged.Fit.Map({0, 0});
        search.DirectionU = Difference(judged.Fit.Map({step, 0}), fitOrigin);
        search.DirectionV = Difference(judged.Fit.Map({0, step}), fitOrigin);
        // First close around the sharper prediction, where a look-alike
        // beside the cross is left out of the window; then twice as far as
        // the neighbour check allows a cross to lie, for the sheet's edges and
        // corners, where the neighbours predict least surely (what is found
        // there is judged again).
        const double nearRadius = std::min(search.FirstRadius, 3 + 3 * std::max(1.0, judged.NeighbourSpreadPx));
        const double farRadius =
            std::min(search.FirstRadius, std::max(nearRadius, 2 * std::max(NeighbourFloorPx, NeighbourFloorShare * search.StepPx)));
        const std::size_t firstFound = crosses.size();
        result.Predicted = 0;
        for (const TNode& node : near) {
            TRealPoint predicted = judged.Fit.Map(node.Grid), mean;
            const bool hasCross = used.count({node.K, node.L}) > 0;
            result.Predicted += hasCross || within(predicted, 0);
            if (hasCross || !within(predicted, 0)) {
                tick();
                continue;
            }
            double gain = 0;
            if (NeighbourMean(used, residuals, {node.K, node.L}, mean, gain))
                predicted = {predicted.X - mean.X, predicted.Y - mean.Y};
            // A rejected candidate found again is no new evidence.
            const auto seen = [&](const TFoundCross& cross) {
                for (std::size_t i = 0; i < firstFound; ++i)
                    if (crosses[i].K == node.K && crosses[i].L == node.L && Distance(crosses[i].Picture, cross.Picture) < 1)
                        return true;
                return false;
            };
            for (const double radius : {nearRadius, farRadius}) {
                TFoundCross cross;
                cross.K = node.K, cross.L = node.L, cross.Grid = node.Grid;
                if (Locate(search, predicted, radius, cross) && !seen(cross)) {
                    crosses.push_back(cross);
                    break;
                }
                if (farRadius <= nearRadius)
                    break;
            }
            tick();
        }
        if (crosses.size() > firstFound)
            JudgeCrosses(crosses, search.StepM, search.StepPx, search.DirectionU, search.DirectionV);
    } else {
        done = total;
    }

    std::stable_sort(crosses.begin(), crosses.end(), [](const TFoundCross& a, const TFoundCross& b) {
        return a.K != b.K ? a.K < b.K : a.L < b.L;
    });
    result.Found = static_cast<int>(crosses.size());
    for (const TFoundCross& cross : crosses)
        (cross.Status == TCrossStatus::Used ? result.Used : result.Rejected) += 1;
    if (result.Used < 3)
        throw EControlError("Použitelných křížů nalezeno " + std::to_string(result.Used) + " z " + std::to_string(result.Predicted) +
                            " uzlů sítě, potřeba jsou aspoň tři: je krok " + FixedText(step, 3) +
                            " m správný a umístění listu body A, B, C aspoň přibližné?");
    return result;
}

} // namespace mapotvar
