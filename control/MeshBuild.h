#pragma once

// The piecewise transform's mesh from the control point set: the Delaunay
// triangulation of the enabled points in grid coordinates, and around it, out
// to the border of the sampled extent, a ring of triangles whose outer
// vertices are placed on the picture by the least-squares affine, so every
// sample of the output has a triangle and the transform is continuous.

#include <cstdint>
#include <string>
#include <vector>

#include "control/AffineFit.h"
#include "control/ControlMesh.h"
#include "control/Residuals.h"

namespace mapotvar {

// Where the samples of a run lie, in grid metres: the crop rectangle widened
// to the last sample. The pass samples grid X(s) = s / PixelsPerMetre + XOd
// for s = 0 .. W with W = round((XDo - XOd) * PixelsPerMetre) (extended
// precision, halves to even), and Y(p) likewise for p = 0 .. H; when W rounds
// up, X(W) lies up to half an output pixel beyond XDo.
struct TSampledExtent {
    double XMin = 0, XMax = 0, YMin = 0, YMax = 0;
};
// Throws EControlError for a density of 0 or below or an empty crop.
TSampledExtent SampledExtent(const TCropRect& crop, std::int32_t pixelsPerMetre);

struct TMeshBuild {
    TControlMesh Mesh;
    std::vector<int> PointIndexes;   // set index of each of the first vertices (the enabled points)
    std::vector<std::string> Labels; // how messages name each vertex ("A", "P7", "okraj 740000 1045000")
    TAffineFit Affine;               // the fit that placed the border vertices
};

// Vertices: the enabled points in set order, then the border vertices (the
// extent's four corners and each hull vertex's projections onto the four
// sides, less those inside or on the points' hull), in that order.
// Triangles: as Delaunay.h lists them (counter-clockwise in the grid, smallest
// index first, increasing). Throws EControlError: the fit's errors, or a
// triangle whose orientation on the picture differs from the sheet's own (the
// sign of the affine's determinant: placed sheets are mirrored) or is flat,
// naming its three points.
TMeshBuild BuildControlMesh(const TControlPointSet& set, const TCropRect& crop, std::int32_t pixelsPerMetre);

} // namespace mapotvar
