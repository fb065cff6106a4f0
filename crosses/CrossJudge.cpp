#include "crosses/CrossJudge.h"

#include <algorithm>
#include <cmath>

#include "control/AffineFit.h"
#include "control/ControlErrors.h"
#include "crosses/CrossConsensus.h"

namespace mapotvar {

namespace {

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

} // namespace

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

namespace {

// The limit of a cross's difference from what its neighbours say; gain as NeighbourMean gives it.
double NeighbourLimit(double stepPx, double gain)
{
    // The limit holds for a node amid its eight; what the neighbours say of
    // an edge node is less sure, and one wrong neighbour must not make the
    // good edge node beside it look the worst.
    return std::max(NeighbourFloorPx, NeighbourFloorShare * stepPx) * std::sqrt((1 + gain * gain) / (1 + 1.0 / 8));
}

// The robust fit: the worst cross dropped while beyond both 3 sigma and the
// floor. Returns the limit that held at the end; HasFit is false when no fit is left.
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

} // namespace

TJudged JudgeCrosses(std::vector<TFoundCross>& crosses, double stepM, double stepPx, TRealPoint directionU, TRealPoint directionV)
{
    TJudged judged;
    RejectOutsideConsensus(crosses, {std::max(2.0, FitFloorShare * stepPx), directionU, directionV, stepM});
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

} // namespace mapotvar
