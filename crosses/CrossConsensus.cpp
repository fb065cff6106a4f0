#include "crosses/CrossConsensus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "control/AffineFit.h"
#include "control/ControlErrors.h"

namespace mapotvar {
namespace {

// Beyond this many crosses the triples are sampled, so the cost stays linear.
constexpr std::size_t AllTriplesUpTo = 48;
// Sampled triples: enough that several hold only right crosses where half are
// wrong, and no more than about two million cross placements in all.
constexpr std::size_t MostTriples = 4000, FewestTriples = 200, MostPlacements = 2000000;

struct TCandidate {
    int Agreeing = 0;
    double Cost = 0;  // the residuals, each capped at the tolerance
    double Shape = 0; // how far its step vectors lie from the expected ones

    bool Beats(const TCandidate& other) const
    {
        if (Agreeing != other.Agreeing)
            return Agreeing > other.Agreeing;
        // Equal costs are common where all but the agreeing ones lie far off: then the likelier shape wins.
        // (The three corners' own residuals are rounding, not evidence.)
        if (std::fabs(Cost - other.Cost) > 1e-6)
            return Cost < other.Cost;
        return Shape < other.Shape;
    }
};

TCandidate Judge(const std::vector<const TFoundCross*>& used, const TMapotvar& affine, double tolerance)
{
    TCandidate candidate;
    for (const TFoundCross* cross : used) {
        const TRealPoint placed = affine.Map(cross->Grid);
        const double off = std::hypot(placed.X - cross->Picture.X, placed.Y - cross->Picture.Y);
        if (off <= tolerance)
            ++candidate.Agreeing;
        candidate.Cost += std::min(off, tolerance);
    }
    return candidate;
}

} // namespace

int RejectOutsideConsensus(std::vector<TFoundCross>& crosses, const TConsensusRequest& request)
{
    std::vector<const TFoundCross*> used;
    for (const TFoundCross& cross : crosses)
        if (cross.Status == TCrossStatus::Used)
            used.push_back(&cross);
    const std::size_t n = used.size();
    if (n < 4)
        return 0;
    const double stepPx = std::sqrt(std::hypot(request.DirectionU.X, request.DirectionU.Y) *
                                    std::hypot(request.DirectionV.X, request.DirectionV.Y));
    bool found = false, everyone = false;
    TCandidate best;
    TMapotvar bestAffine;
    const auto consider = [&](std::size_t i, std::size_t j, std::size_t k) {
        const TFoundCross &a = *used[i], &b = *used[j], &c = *used[k];
        // Three nodes on one grid line fix no affine.
        if ((b.K - a.K) * (c.L - a.L) - (c.K - a.K) * (b.L - a.L) == 0)
            return;
        TMapotvar affine;
        affine.Define(a.Grid, b.Grid, c.Grid, a.Picture, b.Picture, c.Picture);
        if (!affine.Valid)
            return;
        const TRealPoint origin = affine.Map(a.Grid);
        const TRealPoint u = Difference(affine.Map({a.Grid.X + request.StepM, a.Grid.Y}), origin);
        const TRealPoint v = Difference(affine.Map({a.Grid.X, a.Grid.Y + request.StepM}), origin);
        const double shapeLimit = request.MaxShapeShare * stepPx;
        const double offU = Distance(u, request.DirectionU), offV = Distance(v, request.DirectionV);
        if (!(offU <= shapeLimit && offV <= shapeLimit))
            return;
        TCandidate candidate = Judge(used, affine, request.TolerancePx);
        candidate.Shape = offU + offV;
        if (!found || candidate.Beats(best)) {
            // One affine placing them all: nothing to reject, whichever wins.
            everyone = candidate.Agreeing == static_cast<int>(n);
            found = true;
            best = candidate;
            bestAffine = affine;
        }
    };
    if (n <= AllTriplesUpTo) {
        for (std::size_t i = 0; i < n && !everyone; ++i)
            for (std::size_t j = i + 1; j < n && !everyone; ++j)
                for (std::size_t k = j + 1; k < n && !everyone; ++k)
                    consider(i, j, k);
    } else {
        // A fixed generator: the same crosses give the same choice on every run.
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        const auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<std::size_t>((state >> 33) % n);
        };
        const std::size_t triples = std::max(FewestTriples, std::min(MostTriples, MostPlacements / n));
        for (std::size_t t = 0; t < triples && !everyone; ++t) {
            const std::size_t i = next(), j = next(), k = next();
            if (i != j && j != k && i != k)
                consider(i, j, k);
        }
    }
    // Three crosses agree with their own affine; its shape near the expected one is what speaks for them then.
    if (!found || best.Agreeing < 3 || best.Agreeing == static_cast<int>(n))
        return 0;

    // The winner refitted over the crosses it places, so its three corners' errors do not decide.
    TControlPointSet agreeing;
    for (const TFoundCross* cross : used)
        if (Distance(bestAffine.Map(cross->Grid), cross->Picture) <= request.TolerancePx) {
            TControlPoint point;
            point.Picture = cross->Picture;
            point.Grid = cross->Grid;
            agreeing.Points.push_back(point);
        }
    TMapotvar fit = bestAffine;
    try {
        fit = FitAffine(agreeing).Transform;
    } catch (const EControlError&) {
        // Not expected (the winning three alone fix an affine); the triple's own stands.
    }
    int rejected = 0;
    for (TFoundCross& cross : crosses) {
        if (cross.Status != TCrossStatus::Used)
            continue;
        const double off = Distance(fit.Map(cross.Grid), cross.Picture);
        if (off > request.TolerancePx) {
            cross.Status = TCrossStatus::Rejected;
            cross.Reason = FarFromFitReason(off, request.TolerancePx);
            ++rejected;
        }
    }
    return rejected;
}

} // namespace mapotvar
