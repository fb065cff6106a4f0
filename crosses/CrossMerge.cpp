/*
 * Appends each found cross to the control point set as a Found point named after its node, enabled
 * only when its status is Used. Enabling a cross first disables every enabled clicked point on the
 * same grid node and gives it a fixed reason.
 */
#include "crosses/CrossMerge.h"

#include <cmath>

namespace mapotvar {

const char* const ReplacedByCrossReason = "nahrazen nalezeným křížem";

std::string CrossName(const TFoundCross& cross)
{
    return "K" + std::to_string(cross.K) + "L" + std::to_string(cross.L);
}

void MergeCrosses(TControlPointSet& set, const TCrossResult& crosses)
{
    for (const TFoundCross& cross : crosses.Crosses) {
        TControlPoint point;
        point.Name = CrossName(cross);
        // A taken name gets a letter from 'b' onward until one is free.
        for (char suffix = 'b'; set.IndexOf(point.Name) >= 0 && suffix <= 'z'; ++suffix)
            point.Name = CrossName(cross) + suffix;
        point.Picture = cross.Picture;
        point.Grid = cross.Grid;
        point.Kind = TPointKind::Found;
        point.Score = cross.Score;
        point.Enabled = cross.Status == TCrossStatus::Used;
        point.Reason = point.Enabled ? std::string() : cross.Reason;
        // Found points are skipped, and the new point is pushed only after this loop, so it is
        // never disabled here.
        if (point.Enabled)
            // A click on the node is the rough one; the cross's position is measured.
            for (TControlPoint& member : set.Points)
                if (member.Enabled && member.Kind != TPointKind::Found && member.Grid == cross.Grid) {
                    member.Enabled = false;
                    member.Reason = ReplacedByCrossReason;
                }
        set.Points.push_back(std::move(point));
    }
}

} // namespace mapotvar
