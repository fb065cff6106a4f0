#pragma once

// One crossing of two strokes near a predicted position, located to a
// fraction of a pixel: each arm's centre line is fitted to its stroke's
// pixels (ArmLine.h) and the two lines are intersected. Knows nothing of the grid: the proof on an output
// calls it with the output's own prediction.
// All positions in picture pixels, the centre of pixel (c, r) at (c, r).

#include <array>
#include <string>

#include "crosses/ArmLine.h"
#include "crosses/BlackView.h"
#include "geometry/Geom.h"

namespace mapotvar {

struct TCrossLocateRequest {
    TRealPoint Predicted;
    // The two predicted arm directions (need not be unit vectors nor at right
    // angles: a sheet may be sheared or mirrored).
    TRealPoint DirectionU, DirectionV;
    double SearchRadius = 0; // the crossing lies within this distance of Predicted
    double ArmReach = 0;     // how far from the crossing the arms are read
};

struct TCrossLocation {
    bool Found = false;
    TRealPoint Picture;
    double Score = 0;  // 0..1
    char Shape = ' ';  // '+', 'T' or 'L'
    std::string Reason; // why nothing was found (Czech, for the user)
    std::array<TArmFit, 2> Arms; // along U, along V
};

TCrossLocation LocateCross(const TBlackView& picture, const TCrossLocateRequest& request);

} // namespace mapotvar
