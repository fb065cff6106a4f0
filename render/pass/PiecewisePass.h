#pragma once

#include <vector>

#include "control/ControlMesh.h"
#include "geometry/Geom.h"
#include "render/TransformRaster.h"
#include "render/pass/PassFamilies.h"

namespace mapotvar {

// The piecewise pass. The rows are shared out in bands, several a thread,
// taken as the threads come free; a thread finds a band's runs (MeshSpans.h)
// and walks the triangles in index order, each with its own tables over its
// own columns and rows (the thread's: no thread waits for another), a
// triangle's runs on consecutive rows in one call of sampleRows a tile of
// columns. transforms[t] is triangle t's.
// Returns true when a stop ended it: the bitmap then holds exactly the
// samples of the triangles before the one where it stopped. Throws
// ERunError for a sample no triangle holds (the first by row), or where the
// memory cannot be had.
bool RunPiecewisePass(const TControlMesh& mesh, const std::vector<TMapotvar>& transforms, const TRunSettings& settings,
                      const TPicture& picture, TOutputBitmap& bitmap, TSampleRows sampleRows, const TRunReports& reports,
                      const TPassOptions& options);

} // namespace mapotvar
