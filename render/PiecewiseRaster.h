#pragma once

// The run with a mesh of triangles in place of one three-point transform:
// each output sample takes the transform of the triangle its grid point
// belongs to (TriangleOwnsPoint's rule), with the arithmetic, the rounding and
// the colour test of the three-point run. Triangle [i, j, k]'s transform is
// Defined from grid i, j, k onto picture i, j, k, in that order.

#include <optional>

#include "control/ControlMesh.h"
#include "render/TransformRaster.h"

namespace mapotvar {

// As TransformRaster, with the mesh's transforms. The settings' three points
// play no part. Throws ERunError for a triangle with a corner out of range, a
// position that is not a finite number, a triangle of zero area (or one whose
// transform cannot be defined), and for a sample no triangle holds (the mesh
// must cover the output); nothing is sampled then. A stop keeps the
// triangles done, in index order, and nothing of the one under way.
std::optional<TRunResult> TransformRasterPiecewise(const TRunSettings& settings, const TControlMesh& mesh, const TPicture& picture,
                                                   const TRunReports& reports = {}, const TPassOptions& options = {});

// The piecewise run as defined, one sample at a time: the triangle found
// by FindTriangle, its Map, the rounding and the colour test, in rows first
// .. last - 1. Slow, and what the fast pass is held to, bit for bit. A sample
// no triangle holds stays white.
void SampleMeshByDefinition(const TRunSettings& settings, const TControlMesh& mesh, const TPicture& picture, TOutputBitmap& bitmap,
                            std::int32_t firstRow, std::int32_t lastRow);

} // namespace mapotvar
