#pragma once

// The crosses most of which one affine places, before the least squares sees
// them: where a rough start puts many windows on look-alikes (a small sheet
// placed from three neighbouring clicks), the wrong ones can be as many as the
// right ones, and a least-squares fit through both condemns neither.

#include <vector>

#include "crosses/CrossFinder.h"

namespace mapotvar {

struct TConsensusRequest {
    double TolerancePx = 0;      // a cross within this of the affine agrees with it
    TRealPoint DirectionU, DirectionV; // the expected picture pixels per step along grid X and Y
    double StepM = 0;
    double MaxShapeShare = 0.15; // an affine whose step vectors differ from the expected by more (of the step) is no candidate
};

// Every affine through three used crosses (a fixed sample of them on large
// sheets) whose step vectors lie near the expected ones counts the used crosses
// it places within the tolerance; the one placing most (then the smallest
// capped residuals) wins, refitted by least squares over those it places.
// Used crosses beyond the tolerance of that fit are rejected. Nothing changes
// with fewer than four used crosses, or when no affine of a plausible shape
// places three. Returns how many were rejected.
int RejectOutsideConsensus(std::vector<TFoundCross>& crosses, const TConsensusRequest& request);

} // namespace mapotvar
