#include "crosses/CrossFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "control/AffineFit.h"
#include "control/ControlErrors.h"
#include "crosses/CrossConsensus.h"
#include "crosses/CrossLocate.h"
#include "crosses/NodesInParallel.h"
#include "geometry/FixedText.h"

namespace mapotvar {

namespace {

// The first search reaches this share of the step from the prediction: a
// start clicked at a sixteenth zoom is a few per cent of the step off.
constexpr double FirstRadiusShare = 0.15;
// The affine takes out the paper's unequal shrink, not its warp (up to a
// millimetre, 1 % of a 10 cm step): residuals under this share are not judged by the fit.
constexpr double FitFloorShare = 0.02;
// Between neighbours a smooth warp changes the residual by a few pixels at most.
constexpr double NeighbourFloorPx = 3;
constexpr double NeighbourFloorShare = 0.005;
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

using TNodeKey = std::pair<std::int64_t, std::int64_t>;

struct TSearch {
    const TBlackView& Picture;
    TRealPoint DirectionU, DirectionV; // picture pixels per step along grid X and Y
    double StepM = 0, StepPx = 0, Reach = 0, FirstRadius = 0;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

// The least-squares affine over the used crosses; false when they give none.
bool FitUsed(const std::vector<TFoundCross>& crosses, TMapotvar& fit)
{
    TControlPointSet set;
    for (const TFoundCross& cross : crosses)
        if (cross.Status == TCrossStatus::Used) {
            TControlPoint point;
            point.Picture = cross.Picture;
            point.Grid = cross.Grid;
            set.Points.push_back(point);
        }
    try {
        fit = FitAffine(set).Transform;
        return true;
    } catch (const EControlError&) {
        return false;
    }
}

TRealPoint Residual(const TMapotvar& fit, const TFoundCross& cross)
{
    const TRealPoint fitted = fit.Map(cross.Grid);
    return {fitted.X - cross.Picture.X, fitted.Y - cross.Picture.Y};
}

// What a node's used neighbours (the eight around it) say its residual is:
// the plane through theirs over the grid positions, so that at the sheet's
// edge, where all neighbours lie on one side, the warp's slope is carried
// over and not averaged away; their mean when they lie on one line. False
// with fewer than two. gain: how much the neighbours' own scatter grows in
// what they say (the root of the sum of their squared weights): a plane
// carried to the edge magnifies it, a mean of eight shrinks it.
bool NeighbourMean(const std::map<TNodeKey, std::size_t>& used, const std::vector<TRealPoint>& residuals, TNodeKey node,
                   TRealPoint& mean, double& gain)
{
    std::vector<std::pair<double, double>> at;
    // Sums for the least squares of r = a + b dk + c dl.
    double n = 0, sk = 0, sl = 0, skk = 0, skl = 0, sll = 0;
    TRealPoint sr{0, 0}, skr{0, 0}, slr{0, 0};
    for (std::int64_t dk = -1; dk <= 1; ++dk)
        for (std::int64_t dl = -1; dl <= 1; ++dl) {
            if (dk == 0 && dl == 0)
                continue;
            const auto it = used.find({node.first + dk, node.second + dl});
            if (it == used.end())
                continue;
            const TRealPoint r = residuals[it->second];
            const double k = double(dk), l = double(dl);
            n += 1, sk += k, sl += l, skk += k * k, skl += k * l, sll += l * l;
            at.push_back({k, l});
            sr = {sr.X + r.X, sr.Y + r.Y};
            skr = {skr.X + k * r.X, skr.Y + k * r.Y};
            slr = {slr.X + l * r.X, slr.Y + l * r.Y};
        }
    if (n < 2)
        return false;
    mean = {sr.X / n, sr.Y / n};
    gain = std::sqrt(1 / n);
    // The plane's value at the node itself (dk = dl = 0) is a; solve the 3 x 3 normal equations by Cramer's rule.
    const double det = n * (skk * sll - skl * skl) - sk * (sk * sll - skl * sl) + sl * (sk * skl - skk * sl);
    if (n < 3 || std::fabs(det) < 1e-6)
        return true;
    const auto intercept = [&](double r, double kr, double lr) {
        return (r * (skk * sll - skl * skl) - sk * (kr * sll - skl * lr) + sl * (kr * skl - skk * lr)) / det;
    };
    mean = {intercept(sr.X, skr.X, slr.X), intercept(sr.Y, skr.Y, slr.Y)};
    double weights = 0;
    for (const auto& [k, l] : at)
        weights += intercept(1, k, l) * intercept(1, k, l);
    gain = std::sqrt(weights);
    return true;
}

// The used crosses by their node, and every cross's residual against the fit.
void UsedByNode(const std::vector<TFoundCross>& crosses, const TMapotvar& fit, std::map<TNodeKey, std::size_t>& used,
                std::vector<TRealPoint>& residuals)
{
    used.clear();
    residuals.assign(crosses.size(), TRealPoint{});
    for (std::size_t i = 0; i < crosses.size(); ++i)
        if (crosses[i].Status == TCrossStatus::Used) {
            used[{crosses[i].K, crosses[i].L}] = i;
            residuals[i] = Residual(fit, crosses[i]);
        }
}

struct TJudged {
    bool HasFit = false;
    TMapotvar Fit;
    double NeighbourSpreadPx = 0; // a robust spread of the crosses' residuals about their neighbours'
};

// The limit of a cross's difference from what its neighbours say; gain as NeighbourMean gives it.
double NeighbourLimit(double stepPx, double gain)
{
    // The limit holds for a node amid its eight; what the neighbours say of
    // an edge node is less sure, and one wrong neighbour must not make the
    // good edge node beside it look the worst.
    return std::max(NeighbourFloorPx, NeighbourFloorShare * stepPx) * std::sqrt((1 + gain * gain) / (1 + 1.0 / 8));
}

// The robust fit: the worst cross dropped while beyond both 3 sigma and the
// floor. Returns the limit that held at the end; false in fit when none is left.
double RejectFarFromFit(std::vector<TFoundCross>& crosses, double stepPx, TJudged& judged)
{
    const double fitFloor = std::max(2.0, FitFloorShare * stepPx);
    for (;;) {
        if (!FitUsed(crosses, judged.Fit)) {
            judged.HasFit = false;
            return fitFloor;
        }
        judged.HasFit = true;
        std::vector<double> lengths;
        double worst = -1;
        std::size_t worstIndex = 0;
        for (std::size_t i = 0; i < crosses.size(); ++i) {
            if (crosses[i].Status != TCrossStatus::Used)
                continue;
            const TRealPoint v = Residual(judged.Fit, crosses[i]);
            const double length = std::hypot(v.X, v.Y);
            lengths.push_back(length);
            if (length > worst) {
                worst = length;
                worstIndex = i;
            }
        }
        // The median of |v| of a round two-dimensional normal spread is 1.1774 sigma.
        const double limit = std::max(fitFloor, 3 * Median(lengths) / 1.1774);
        if (lengths.size() <= 3 || worst <= limit)
            return limit;
        crosses[worstIndex].Status = TCrossStatus::Rejected;
        crosses[worstIndex].Reason = FarFromFitReason(worst, limit);
    }
}

// Each cross against its neighbours; the worst goes first and everything is
// measured again, so one wrong cross does not condemn those beside it.
void RejectAgainstNeighbours(std::vector<TFoundCross>& crosses, double stepPx, TJudged& judged)
{
    for (;;) {
        std::map<TNodeKey, std::size_t> used;
        std::vector<TRealPoint> residuals;
        UsedByNode(crosses, judged.Fit, used, residuals);
        double worst = -1, worstDifference = 0, worstLimit = 0;
        std::size_t worstIndex = 0;
        std::vector<double> differences;
        for (const auto& [node, i] : used) {
            TRealPoint mean;
            double gain = 0;
            if (!NeighbourMean(used, residuals, node, mean, gain))
                continue;
            const double difference = std::hypot(residuals[i].X - mean.X, residuals[i].Y - mean.Y);
            differences.push_back(difference);
            const double limit = NeighbourLimit(stepPx, gain);
            if (difference / limit > worst) {
                worst = difference / limit;
                worstDifference = difference;
                worstLimit = limit;
                worstIndex = i;
            }
        }
        judged.NeighbourSpreadPx = Median(differences) / 1.1774;
        if (used.size() <= 3 || worst <= 1)
            return;
        crosses[worstIndex].Status = TCrossStatus::Rejected;
        crosses[worstIndex].Reason = NeighbourReason(worstDifference, worstLimit);
        FitUsed(crosses, judged.Fit);
    }
}

// A cross rejected while a wrong neighbour still stood beside it, or before
// the fit had its final shape, is taken back where its node has no cross and
// it now agrees with both the fit and its neighbours: the best candidate of each node.
bool Reinstate(std::vector<TFoundCross>& crosses, double stepPx, double fitLimit, const TJudged& judged, std::vector<char>& retried)
{
    std::map<TNodeKey, std::size_t> used;
    std::vector<TRealPoint> residuals;
    UsedByNode(crosses, judged.Fit, used, residuals);
    std::map<TNodeKey, std::pair<double, std::size_t>> best;
    for (std::size_t i = 0; i < crosses.size(); ++i) {
        const TNodeKey node{crosses[i].K, crosses[i].L};
        if (crosses[i].Status == TCrossStatus::Used || retried[i] || used.count(node))
            continue;
        const TRealPoint v = Residual(judged.Fit, crosses[i]);
        // With fewer than two neighbours left, the fit alone speaks for the node, as surely as one neighbour would.
        TRealPoint mean{0, 0};
        double gain = 1;
        if (std::hypot(v.X, v.Y) > fitLimit)
            continue;
        NeighbourMean(used, residuals, node, mean, gain);
        const double ratio = std::hypot(v.X - mean.X, v.Y - mean.Y) / NeighbourLimit(stepPx, gain);
        const auto it = best.find(node);
        if (ratio <= 1 && (it == best.end() || ratio < it->second.first))
            best[node] = {ratio, i};
    }
    for (const auto& [node, chosen] : best) {
        TFoundCross& cross = crosses[chosen.second];
        cross.Status = TCrossStatus::Used;
        cross.Reason.clear();
        retried[chosen.second] = 1;
    }
    return !best.empty();
}

TJudged Judge(std::vector<TFoundCross>& crosses, const TSearch& search)
{
    const double stepPx = search.StepPx;
    TJudged judged;
    RejectOutsideConsensus(crosses, {std::max(2.0, FitFloorShare * stepPx), search.DirectionU, search.DirectionV, search.StepM});
    std::vector<char> retried(crosses.size(), 0);
    for (;;) {
        const double fitLimit = RejectFarFromFit(crosses, stepPx, judged);
        if (!judged.HasFit)
            return judged;
        RejectAgainstNeighbours(crosses, stepPx, judged);
        if (!Reinstate(crosses, stepPx, fitLimit, judged, retried))
            break;
    }
    judged.HasFit = FitUsed(crosses, judged.Fit);
    return judged;
}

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
    const TJudged seedJudged = others.empty() ? TJudged{} : Judge(seedCrosses, search);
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
    TJudged judged = Judge(crosses, search);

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
            Judge(crosses, search);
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
