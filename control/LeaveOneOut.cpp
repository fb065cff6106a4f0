/*
 * For each enabled point, builds the mesh from a copy of the set with that point disabled, then
 * measures how far the mesh maps the point's grid position from its recorded picture position.
 * Disabled points keep an empty entry, and a failed build fills in the entry's Problem instead of
 * a distance.
 */
#include "control/LeaveOneOut.h"

#include "control/ControlErrors.h"
#include "control/MeshLocate.h"

namespace mapotvar {

std::vector<TLeaveOneOut> LeaveOneOutResiduals(const TControlPointSet& set, const TCropRect& crop, std::int32_t pixelsPerMetre)
{
    std::vector<TLeaveOneOut> result(set.Points.size());
    for (std::size_t i = 0; i < set.Points.size(); ++i) {
        if (!set.Points[i].Enabled)
            continue;
        // Each point gets its own copy of the set and a full mesh build.
        TControlPointSet without = set;
        without.Points[i].Enabled = false;
        try {
            const TMeshBuild build = BuildControlMesh(without, crop, pixelsPerMetre);
            const auto picture = MeshGridToPicture(build.Mesh, set.Points[i].Grid);
            if (picture)
                result[i].DistancePx = Distance(*picture, set.Points[i].Picture);
            else
                result[i].Problem = "bod leží mimo ořez";
        } catch (const EControlError& error) {
            result[i].Problem = error.what();
        }
    }
    return result;
}

} // namespace mapotvar
