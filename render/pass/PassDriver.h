#pragma once

#include "render/TransformRaster.h"
#include "render/pass/PassFamilies.h"

namespace mapotvar {

// The pass over the whole output: the tiles, the threads, the progress
// reports and the stop, with the samples left to sampleRows (one family of
// PassFamilies.h); it knows nothing of lanes. Returns true when a stop ended it:
// the bitmap then holds exactly the samples before the one where it stopped,
// in the order the pass defines (column by column, each row by row).
bool RunPass(const TPassTile& pass, TSampleRows sampleRows, const TRunReports& reports, const TPassOptions& options);

} // namespace mapotvar
