/*
 * Finds which mesh triangle holds a point by scanning TControlMesh::Triangles in order and testing
 * each closed triangle with exact orientation signs, on either the grid or the picture positions
 * of its vertices. The triangle found then defines a three-point TMapotvar from its vertex pairs,
 * and the point is mapped through it. No triangle, or an invalid transform, gives nullopt.
 */
#include "control/MeshLocate.h"

#include "control/ExactPredicates.h"

namespace mapotvar {

bool TriangleContains(TRealPoint a, TRealPoint b, TRealPoint c, TRealPoint p)
{
    // turn fixes the triangle's winding, so the edge tests below accept either orientation. A zero
    // sign on an edge counts as inside, which makes the triangle closed.
    const int turn = OrientationSign(a, b, c);
    if (turn == 0)
        return false;
    return OrientationSign(a, b, p) != -turn && OrientationSign(b, c, p) != -turn && OrientationSign(c, a, p) != -turn;
}

namespace {
template <typename TSide>
int FindIn(const TControlMesh& mesh, TRealPoint point, TSide side)
{
    // Returning on the first hit in list order is what gives a shared edge or vertex to the
    // earliest triangle.
    for (std::size_t t = 0; t < mesh.Triangles.size(); ++t) {
        const auto& tri = mesh.Triangles[t];
        if (TriangleContains(side(mesh.Vertices[tri[0]]), side(mesh.Vertices[tri[1]]), side(mesh.Vertices[tri[2]]), point))
            return static_cast<int>(t);
    }
    return -1;
}
} // namespace

int FindTriangle(const TControlMesh& mesh, TRealPoint gridPoint)
{
    return FindIn(mesh, gridPoint, [](const TMeshVertex& v) { return v.Grid; });
}

int FindPictureTriangle(const TControlMesh& mesh, TRealPoint picturePoint)
{
    return FindIn(mesh, picturePoint, [](const TMeshVertex& v) { return v.Picture; });
}

bool TriangleOwnsPoint(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint)
{
    // The t >= 0 test keeps t = -1 from matching the -1 returned for a point outside every
    // triangle.
    return t >= 0 && FindTriangle(mesh, gridPoint) == t;
}

TMapotvar TriangleTransform(const TControlMesh& mesh, int triangle)
{
    const auto& tri = mesh.Triangles[triangle];
    const TMeshVertex &i = mesh.Vertices[tri[0]], &j = mesh.Vertices[tri[1]], &k = mesh.Vertices[tri[2]];
    TMapotvar transform;
    transform.Define(i.Grid, j.Grid, k.Grid, i.Picture, j.Picture, k.Picture);
    return transform;
}

std::optional<TRealPoint> MeshGridToPicture(const TControlMesh& mesh, TRealPoint gridPoint)
{
    const int t = FindTriangle(mesh, gridPoint);
    if (t < 0)
        return std::nullopt;
    const TMapotvar transform = TriangleTransform(mesh, t);
    if (!transform.Valid)
        return std::nullopt;
    return transform.Map(gridPoint);
}

std::optional<TRealPoint> MeshPictureToGrid(const TControlMesh& mesh, TRealPoint picturePoint)
{
    const int t = FindPictureTriangle(mesh, picturePoint);
    if (t < 0)
        return std::nullopt;
    const auto& tri = mesh.Triangles[t];
    const TMeshVertex &i = mesh.Vertices[tri[0]], &j = mesh.Vertices[tri[1]], &k = mesh.Vertices[tri[2]];
    TMapotvar transform;
    transform.Define(i.Picture, j.Picture, k.Picture, i.Grid, j.Grid, k.Grid);
    if (!transform.Valid)
        return std::nullopt;
    return transform.Map(picturePoint);
}

} // namespace mapotvar
