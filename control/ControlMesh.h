#pragma once

// The piecewise transform's mesh: vertices in both systems and triangles over
// them. One mesh serves both directions, so a point never falls between two
// triangles when mapped one way and back.
//   Picture  picture pixels, the centre of column c, row r at (c, r);
//   Grid     the project's S-JTSK X and Y in metres (not EPSG:5514's negated axes).
// A triangle [i, j, k] stands for the three-point transform defined from grid
// i, j, k onto picture i, j, k, in that order: the result may depend on the
// order to the last bit.

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/Geom.h"

namespace mapotvar {

struct TMeshVertex {
    TRealPoint Picture;
    TRealPoint Grid;
};

struct TControlMesh {
    std::vector<TMeshVertex> Vertices;
    std::vector<std::array<std::int32_t, 3>> Triangles;
};

} // namespace mapotvar
