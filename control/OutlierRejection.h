#pragma once

// Drops the worst point while its |v| exceeds K times mxy, refitting after
// each drop. Rejected points stay in the set, disabled, with the reason.

#include <vector>

#include "control/Residuals.h"

namespace mapotvar {

struct TRejection {
    std::vector<int> Rejected;  // set indexes, in the order they were dropped
    TAffineResiduals Final;     // the fit over the points that remain
};

// "odlehlý bod: |v| = 3.21 px > 3 × mxy = 2.40 px": the reason a rejected point carries.
std::string OutlierReason(double absPx, double k, double mxyPx);

// Stops when no point exceeds the limit, or when three points remain (mxy has
// no redundancy left to judge by). Throws as FitAffine.
TRejection RejectOutliers(TControlPointSet& set, double k, const TCropRect& crop);

} // namespace mapotvar
