#pragma once

// Which triangle of the mesh holds a point, and the mesh's transform in both
// directions.
//
// The rule, decided exactly (Orientation on the doubles, no tolerance):
// triangles are closed, so a point on the mesh's outer boundary is inside;
// a point on an edge or vertex shared by several triangles belongs to the
// one that comes FIRST in TControlMesh::Triangles. Anything that samples the
// mesh (the pass, the readout) must use the same rule to get the same bits.

#include <optional>

#include "control/ControlMesh.h"

namespace mapotvar {

// Closed triangle a, b, c of either orientation; false for a flat one.
bool TriangleContains(TRealPoint a, TRealPoint b, TRealPoint c, TRealPoint p);

// Index into mesh.Triangles, or -1 when no triangle holds the point.
int FindTriangle(const TControlMesh& mesh, TRealPoint gridPoint);
int FindPictureTriangle(const TControlMesh& mesh, TRealPoint picturePoint);

// The triangle's three-point transform: Define(grid i, j, k -> picture i, j, k).
TMapotvar TriangleTransform(const TControlMesh& mesh, int triangle);

std::optional<TRealPoint> MeshGridToPicture(const TControlMesh& mesh, TRealPoint gridPoint);
// For the readout: the triangle holding the picture point (same rule, on the
// picture positions), and Define(picture i, j, k -> grid i, j, k).
std::optional<TRealPoint> MeshPictureToGrid(const TControlMesh& mesh, TRealPoint picturePoint);

} // namespace mapotvar
