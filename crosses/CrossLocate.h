#pragma once

// One crossing of two strokes near a predicted position, located to a
// fraction of a pixel: each arm's centre line is fitted to its black pixels
// (total least squares, every pixel centre weighted equally) and the two
// lines are intersected. Knows nothing of the grid: the proof on an output
// calls it with the output's own prediction.
// All positions in picture pixels, the centre of pixel (c, r) at (c, r).

#include <array>
#include <string>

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

// A fitted arm family (both half-arms along one direction).
struct TArmFit {
    bool Present = false;
    std::array<bool, 2> Halves{};      // the half-arm forward (+) and backward (-) is there
    std::array<double, 2> Extent{};    // how far each half-arm reaches from the centre (pixels)
    TRealPoint Point, Direction;       // the fitted centre line (Direction a unit vector)
    double Coverage = 0;               // share of the steps along the arm with black in the band
    double Width = 0;                  // black pixels per step along the arm
    double RmsPx = 0;                  // distance of the arm's pixels from its line
    double AngleDeg = 0;               // turn of the fitted line from the predicted direction
    int Pixels = 0;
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
