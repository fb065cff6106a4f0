#pragma once

// The found crosses join the control point set as kind "found": a used cross
// enabled, a rejected candidate disabled with its reason, the grid position
// exactly the node. A, B or C clicked on a node where a cross was found is
// disabled, so no grid position counts twice.

#include <string>

#include "control/ControlPoint.h"
#include "crosses/CrossFinder.h"

namespace mapotvar {

// The reason A, B or C carries when a found cross takes over its node.
extern const char* const ReplacedByCrossReason;

// "K7400L10450": a cross's name in the set, from its node; a rejected
// candidate beside a used cross at one node gets a letter after it.
std::string CrossName(const TFoundCross& cross);

// Appends the crosses in their order. Set indexes of the crosses are the
// indexes from the set's old size on.
void MergeCrosses(TControlPointSet& set, const TCrossResult& crosses);

} // namespace mapotvar
