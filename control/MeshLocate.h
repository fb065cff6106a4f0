#pragma once

// Which triangle of the mesh a grid point belongs to, decided exactly: the
// piecewise run and the readout must agree on every point, the ones on
// edges and corners included, so no tolerance enters the decision.
//
// The rule: a point belongs to the triangle of smallest index among the
// closed triangles (edges and corners included) that hold it. A point on the
// mesh's outer boundary is then inside, and one on an edge or a corner shared
// by several triangles goes to the lowest-numbered of them.

#include <cstdint>

#include "control/ControlMesh.h"
#include "geometry/Geom.h"

namespace mapotvar {

// The sign of the orientation of a, b, c: +1 when c lies to the left of the
// line from a to b (counter-clockwise in a y-up system), -1 to the right, 0 on
// it; exact for finite coordinates (a floating filter, and where that leaves
// a doubt, the determinant summed exactly in floating-point expansions).
// Exactness assumes no partial product underflows (coordinate differences
// above 2^-480 in size, or exactly 0): true of any grid or picture position.
int OrientationSign(TRealPoint a, TRealPoint b, TRealPoint c);

// Whether the closed triangle t of the mesh (in grid coordinates) holds
// gridPoint. A triangle of zero area holds nothing.
bool ClosedTriangleHolds(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint);

// Whether gridPoint belongs to triangle t by the rule above.
bool TriangleOwnsPoint(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint);

// The triangle gridPoint belongs to, or -1 where no triangle holds it.
std::int32_t LocateTriangle(const TControlMesh& mesh, TRealPoint gridPoint);

} // namespace mapotvar
