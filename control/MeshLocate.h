#pragma once

// Which triangle of the mesh holds a point, and the mesh's transform in both
// directions.
//
// The rule, decided exactly (orientation on the doubles, no tolerance):
// triangles are closed, so a point on the mesh's outer boundary is inside;
// a point on an edge or vertex shared by several triangles belongs to the
// one that comes FIRST in TControlMesh::Triangles. Anything that samples the
// mesh (the pass, the readout) must use the same rule to get the same bits.

#include <cmath>
#include <cstdint>
#include <optional>

#include "control/ControlMesh.h"
#include "control/ExactPredicates.h"

namespace mapotvar {

// Orientation's sign with the plain computation inlined for the pass: most
// calls are settled by the bound, the rest go to the exact predicate.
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
    return Orientation(a, b, c);
}

// Closed triangle a, b, c of either orientation; false for a flat one.
bool TriangleContains(TRealPoint a, TRealPoint b, TRealPoint c, TRealPoint p);

// Index into mesh.Triangles of the triangle the point belongs to by the rule
// above, or -1 when no triangle holds it.
int FindTriangle(const TControlMesh& mesh, TRealPoint gridPoint);
int FindPictureTriangle(const TControlMesh& mesh, TRealPoint picturePoint);

// Whether gridPoint belongs to triangle t by the rule above.
bool TriangleOwnsPoint(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint);

// The triangle's three-point transform: Define(grid i, j, k -> picture i, j, k).
TMapotvar TriangleTransform(const TControlMesh& mesh, int triangle);

std::optional<TRealPoint> MeshGridToPicture(const TControlMesh& mesh, TRealPoint gridPoint);
// For the readout: the triangle holding the picture point (same rule, on the
// picture positions), and Define(picture i, j, k -> grid i, j, k).
std::optional<TRealPoint> MeshPictureToGrid(const TControlMesh& mesh, TRealPoint picturePoint);

} // namespace mapotvar
