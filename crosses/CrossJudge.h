#pragma once

// Judging the found crosses as a whole: the affine most of them agree on, the
// least-squares affine (the worst dropped while beyond 3 sigma and the paper's
// warp), each cross against its neighbours (the paper's distortion is smooth),
// and crosses rejected beside a wrong neighbour taken back once it is gone.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "crosses/CrossFinder.h"
#include "geometry/Geom.h"

namespace mapotvar {

using TNodeKey = std::pair<std::int64_t, std::int64_t>;

// The affine takes out the paper's unequal shrink, not its warp (up to a
// millimetre, 1 % of a 10 cm step): residuals under this share are not judged by the fit.
constexpr double FitFloorShare = 0.02;
// Between neighbours a smooth warp changes the residual by a few pixels at most.
constexpr double NeighbourFloorPx = 3;
constexpr double NeighbourFloorShare = 0.005;

struct TJudged {
    bool HasFit = false;
    TMapotvar Fit;
    double NeighbourSpreadPx = 0; // a robust spread of the crosses' residuals about their neighbours'
};

// The fit's prediction minus the cross's position.
TRealPoint Residual(const TMapotvar& fit, const TFoundCross& cross);

// What a node's used neighbours (the eight around it) say its residual is;
// false with fewer than two. gain: how much their own scatter grows in it.
bool NeighbourMean(const std::map<TNodeKey, std::size_t>& used, const std::vector<TRealPoint>& residuals, TNodeKey node,
                   TRealPoint& mean, double& gain);

// The used crosses by their node, and every used cross's residual against the fit.
void UsedByNode(const std::vector<TFoundCross>& crosses, const TMapotvar& fit, std::map<TNodeKey, std::size_t>& used,
                std::vector<TRealPoint>& residuals);

// Rejects (with the reason) what does not fit and returns the final fit.
// stepPx: the step in picture pixels the limits are shares of; directionU,
// directionV: the picture pixels per step along grid X and Y expected.
TJudged JudgeCrosses(std::vector<TFoundCross>& crosses, double stepM, double stepPx, TRealPoint directionU,
                     TRealPoint directionV);

} // namespace mapotvar
