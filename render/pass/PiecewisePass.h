#pragma once

#include <vector>

#include "geometry/Geom.h"
#include "render/TransformRaster.h"
#include "render/pass/MeshSpans.h"
#include "render/pass/PassFamilies.h"

namespace mapotvar {

// The piecewise pass: triangle by triangle in index order, each with its own
// tables over its own columns and rows, the rows of its runs shared out among
// the threads and walked in tiles of columns by sampleRows, as the
// three-point pass walks the whole output. transforms[t] is triangle t's.
// Returns true when a stop ended it: the bitmap then holds exactly the
// samples of the triangles before the one where it stopped.
bool RunPiecewisePass(const TMeshSpans& spans, const std::vector<TMapotvar>& transforms, const TRunSettings& settings,
                      const TPicture& picture, TOutputBitmap& bitmap, TSampleRows sampleRows, const TRunReports& reports,
                      const TPassOptions& options);

} // namespace mapotvar
