#include "load/FittedControl.h"

#include <cmath>

#include "control/ControlErrors.h"

namespace mapotvar {

namespace {

// A point already in the set, read back from an export of it: the same grid
// position, and the picture position within what QGIS's half-pixel shift
// may change in the last bits.
bool AlreadyInSet(const TControlPoint& point, const TControlPointSet& set)
{
    for (const TControlPoint& member : set.Points)
        if (member.Grid == point.Grid && std::fabs(member.Picture.X - point.Picture.X) <= 1e-6 &&
            std::fabs(member.Picture.Y - point.Picture.Y) <= 1e-6)
            return true;
    return false;
}

} // namespace

void AddQgisPoints(std::vector<TControlPoint> points, TControlPointSet& set)
{
    int next = 1;
    for (TControlPoint& point : points) {
        if (AlreadyInSet(point, set))
            continue;
        while (set.IndexOf("Q" + std::to_string(next)) >= 0)
            ++next;
        point.Name = "Q" + std::to_string(next++);
        set.Points.push_back(std::move(point));
    }
}

TFittedControl FitSheetControl(TControlPointSet set, const TControlSettings& settings, const TProjectState& state, bool withMesh,
                              bool leaveOneOut)
{
    TFittedControl control;
    control.Kind = settings.Transform;
    control.RejectK = settings.RejectK;
    control.Set = std::move(set);
    const TCropRect crop{state.XOd, state.XDo, state.YOd, state.YDo};
    // The three-point run needs no fit: its figures are shown when the points give one.
    const bool needsFit = control.Kind != TTransformKind::Three || withMesh;
    try {
        if (control.RejectK) {
            TRejection rejection = RejectOutliers(control.Set, *control.RejectK, crop);
            control.Rejected = std::move(rejection.Rejected);
            control.Fit = std::move(rejection.Final);
        } else {
            control.Fit = AffineResiduals(control.Set, crop);
        }
    } catch (const EControlError&) {
        if (needsFit)
            throw;
    }
    if (control.Kind == TTransformKind::Piecewise || withMesh)
        control.Mesh = BuildControlMesh(control.Set, crop, state.PixelsPerMetre);
    if (control.Kind == TTransformKind::Piecewise && leaveOneOut)
        control.LeaveOneOut = LeaveOneOutResiduals(control.Set, crop, state.PixelsPerMetre);
    return control;
}

std::vector<TRealPoint> ResidualsPx(const TFittedControl& control)
{
    std::vector<TRealPoint> residuals(control.Set.Points.size());
    if (control.Fit)
        for (std::size_t k = 0; k < residuals.size(); ++k)
            residuals[k] = control.Fit->Points[k].VPx;
    return residuals;
}

} // namespace mapotvar
