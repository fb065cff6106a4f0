#pragma once

// The least-squares affine over the enabled control points, grid -> picture,
// minimising the residuals in picture pixels: the grid positions are the
// nominal, exact side; the picture positions carry the paper's distortion and
// the clicks' error.

#include <vector>

#include "control/ControlPoint.h"
#include "geometry/Geom.h"

namespace mapotvar {

struct TAffineFit {
    // picture = Transform.Map(grid), coefficients as TMapotvar holds them, so
    // today's pass runs the fit unchanged. Valid is true.
    TMapotvar Transform;
    TRealPoint GridCentre;   // the mean grid point the fit was solved around
    std::vector<int> Used;   // set indexes of the points fitted, in order
};

// Throws EControlError naming the points: fewer than three enabled, two on the
// same grid position, all on one line.
void CheckFitPoints(const TControlPointSet& set);

// Every enabled point, A, B and C included. Throws as CheckFitPoints.
TAffineFit FitAffine(const TControlPointSet& set);

} // namespace mapotvar
