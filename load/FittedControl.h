#pragma once

// A sheet's control points made ready for a run: the fit over the enabled
// points, the rejected outliers, the mesh and the figures. The batch command
// and the window prepare them here alike, so that both run the same transform.

#include <optional>
#include <vector>

#include "control/ControlSidecar.h"
#include "control/LeaveOneOut.h"
#include "control/MeshBuild.h"
#include "control/OutlierRejection.h"
#include "project/ProjectState.h"

namespace mapotvar {

struct TFittedControl {
    TTransformKind Kind = TTransformKind::Three;
    std::optional<double> RejectK;
    TControlPointSet Set;                 // rejected points disabled, with their reason
    std::vector<int> Rejected;            // set indexes, in the order dropped
    // The least-squares affine over the enabled points and every point's
    // residual against it; none when the points give no fit (then only a
    // three-point run can go on, and it fails as it always did).
    std::optional<TAffineResiduals> Fit;
    std::optional<TMeshBuild> Mesh;       // piecewise, or when the mesh is asked for
    std::vector<TLeaveOneOut> LeaveOneOut; // piecewise: one per point of the set
};

// Fits, rejects and meshes set by settings over the project's crop and
// density. withMesh builds the mesh also for another kind; leaveOneOut adds
// each point's distance from the mesh without it (one mesh a point). Throws
// EControlError when the points give no transform of the kind asked.
TFittedControl FitSheetControl(TControlPointSet set, const TControlSettings& settings, const TProjectState& state,
                              bool withMesh = false, bool leaveOneOut = false);

// Residuals of every point in picture pixels, by set index (zeros without a fit).
std::vector<TRealPoint> ResidualsPx(const TFittedControl& control);

// Adds the points of a QGIS .points file, named Q1, Q2, ... after the names
// the set already holds; a point the set already has (read back from an
// export of it) is left out.
void AddQgisPoints(std::vector<TControlPoint> points, TControlPointSet& set);

} // namespace mapotvar
