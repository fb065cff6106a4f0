#pragma once

// Which triangle of the mesh a grid point belongs to, decided exactly: the
// piecewise run and the readout must agree on every point, the ones on
// edges and corners included, so no tolerance enters the decision.
//
// The rule: a point belongs to the triangle of smallest index among the
// closed triangles (edges and corners included) that hold it. A point on the
// mesh's outer boundary is then inside, and one on an edge or a corner shared
// by several triangles goes to the lowest-numbered of them.

#include <cmath>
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
inline int OrientationSign(TRealPoint a, TRealPoint b, TRealPoint c);

// The same, always in exact arithmetic: what the filter falls back on.
int ExactOrientationSign(TRealPoint a, TRealPoint b, TRealPoint c);

// Whether the closed triangle t of the mesh (in grid coordinates) holds
// gridPoint. A triangle of zero area holds nothing.
bool ClosedTriangleHolds(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint);

// Whether gridPoint belongs to triangle t by the rule above.
bool TriangleOwnsPoint(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint);

// The triangle gridPoint belongs to, or -1 where no triangle holds it.
std::int32_t LocateTriangle(const TControlMesh& mesh, TRealPoint gridPoint);

inline int OrientationSign(TRealPoint a, TRealPoint b, TRealPoint c)
{
    const double left = (a.X - c.X) * (b.Y - c.Y);
    const double right = (a.Y - c.Y) * (b.X - c.X);
    const double determinant = left - right;
    // Shewchuk's first bound for orient2d: (3 + 16 eps) eps times the sum of
    // the products' sizes bounds the error of the plain computation.
    constexpr double Epsilon = 0x1p-53;
    constexpr double Bound = (3.0 + 16.0 * Epsilon) * Epsilon;
    const double error = Bound * (std::fabs(left) + std::fabs(right));
    if (determinant > error)
        return 1;
    if (-determinant > error)
        return -1;
    return ExactOrientationSign(a, b, c);
}

} // namespace mapotvar
