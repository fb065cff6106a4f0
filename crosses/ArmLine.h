#pragma once

// The centre line of a cross's arm family (both half-arms along one
// direction) through the black pixels read in a band around it. Picture
// pixels, the centre of pixel (c, r) at (c, r).

#include <array>
#include <vector>

#include "geometry/Geom.h"

namespace mapotvar {

// A fitted arm family (both half-arms along one direction).
struct TArmFit {
    bool Present = false;
    std::array<bool, 2> Halves{};      // the half-arm forward (+) and backward (-) is there
    std::array<double, 2> Extent{};    // how far each half-arm reaches from the centre (pixels)
    TRealPoint Point, Direction;       // the fitted centre line (Direction a unit vector)
    double Coverage = 0;               // share of the steps along the arm with black in the band
    double Width = 0;                  // the stroke's width: its run of black across each column (row of a steep arm)
    double RmsPx = 0;                  // distance of the stroke's pixels from its line
    double AngleDeg = 0;               // turn of the fitted line from the predicted direction
    int Pixels = 0;
    int KeptSteps = 0;                 // columns (rows of a steep arm) where the stroke's run was clean and fitted
};

struct TPixelOnArm {
    double X, Y, S; // S: signed distance along the arm from the centre
};

// Fits arm's line to the pixels within its halves' extents, starting from the
// line through centre along arm.Direction; sets Point, Direction, Width (the
// stroke's run length, -1 when no run was left), RmsPx, Pixels and KeptSteps.
void FitArmLine(const std::vector<TPixelOnArm>& pixels, TRealPoint centre, TArmFit& arm);

} // namespace mapotvar
