#pragma once

// Each enabled point's distance from the mesh built without it: what shows a
// wrong point in a piecewise transform, whose corners have no residual.

#include <optional>
#include <string>
#include <vector>

#include "control/MeshBuild.h"

namespace mapotvar {

struct TLeaveOneOut {
    std::optional<double> DistancePx; // |mesh without it (grid) - its picture position|, picture pixels
    std::string Problem;              // why there is no distance (the rest gives no mesh, ...)
};

// One entry per point of the set, by set index; disabled points get none.
std::vector<TLeaveOneOut> LeaveOneOutResiduals(const TControlPointSet& set, const TCropRect& crop, std::int32_t pixelsPerMetre);

} // namespace mapotvar
