#pragma once

// Which samples of the output each triangle of a mesh owns, as runs along
// the output rows. A sample (s, p) belongs to the triangle that owns its grid
// point (X(s), Y(p)) by TriangleOwnsPoint's rule, decided exactly: the ends
// of a triangle's run in a row are found with the exact orientation test,
// the samples between them hold by convexity (X(s) never falls as s grows).

#include <cstdint>
#include <vector>

#include "control/ControlMesh.h"
#include "render/pass/PassTile.h"
#include "render/pass/SampleModel.h"

namespace mapotvar {

struct TRunSettings;

using TMeshSpan = TRowRun;

// The runs of output rows Rows.First .. Rows.Last.
struct TMeshSpans {
    std::vector<std::vector<TMeshSpan>> OfTriangle; // by row, then by column
    const std::vector<double>& GridX;                // X(s), s = 0 .. W
    const std::vector<double>& GridY;                // Y(p), p = 0 .. H
    std::int64_t Samples = 0;                        // W times the rows: every sample once

    // The grid points of the whole output, shared by every band (see GridPoints).
    // Throws ERunError naming the first sample (by row, then column) that no
    // triangle holds, or where the memory cannot be had.
    TMeshSpans(const TControlMesh& mesh, const TRunSettings& settings, const std::vector<double>& gridX, const std::vector<double>& gridY,
               TSampleRange rows);
};

// X(s), s = 0 .. W, and Y(p), p = 0 .. H, as the pass stores them.
struct TGridPoints {
    std::vector<double> X, Y;
    TGridPoints(const TRunSettings& settings, std::int32_t W, std::int32_t H);
};

} // namespace mapotvar
