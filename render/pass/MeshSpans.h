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
    std::vector<double> GridX, GridY;               // X(s), s = 0 .. W; Y(p), p = 0 .. H
    std::int64_t Samples = 0;                       // W times the rows: every sample once

    // Throws ERunError naming the first sample (by row, then column) that no
    // triangle holds, or where the memory cannot be had.
    TMeshSpans(const TControlMesh& mesh, const TRunSettings& settings, std::int32_t W, std::int32_t H, TSampleRange rows);
};

} // namespace mapotvar
