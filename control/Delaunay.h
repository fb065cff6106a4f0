#pragma once

// Delaunay triangulation with exact predicates and a fixed rule for ties.
//
// Triangles are index triples, counter-clockwise by Orientation (positive),
// written with their smallest index first, and listed in increasing order:
// the same points in the same order always give the same list.
//
// Ties: where four points lie on one circle (a lattice of crosses has four on
// every circle), both diagonals of their quadrilateral are Delaunay; the one
// whose index pair (smaller index, larger index) is lexicographically smaller
// is kept. Lawson's flips reach this from any start: a flip either lowers the
// lifted surface or, on a tie, replaces an edge with a smaller one, so no
// triangulation repeats.

#include <array>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "geometry/Geom.h"

namespace mapotvar {

using TTriangle = std::array<int, 3>;

// An incremental triangulation over a fixed table of points; what is inserted
// is chosen by index. MeshBuild uses it in two phases: the control points,
// made Delaunay and then locked, and the border vertices around them, whose
// edges alone are flipped (a Delaunay fill of the ring that leaves the
// points' own triangles as they are).
class TTriangulation {
public:
    explicit TTriangulation(std::span<const TRealPoint> points);

    // The first triangle; i, j, k must not lie on one line.
    void Start(int i, int j, int k);
    // A point inside a triangle, on an edge, or outside the hull. Returns
    // false (and changes nothing) when it coincides with a vertex.
    bool Insert(int index);
    // Lawson's flips with the tie rule above, on every edge not locked.
    void MakeDelaunay();
    void LockAllEdges();

    std::vector<TTriangle> Triangles() const;

private:
    using TEdge = std::pair<int, int>; // directed: the triangle on its left holds it in this order
    int AddTriangle(int a, int b, int c);
    void RemoveTriangle(int t);
    int Opposite(int t, int a, int b) const; // the vertex of t that is neither a nor b
    bool FlipIfBetter(int a, int b);

    std::span<const TRealPoint> Points;
    std::vector<TTriangle> Tris;
    std::vector<bool> Alive;
    std::map<TEdge, int> EdgeOwner; // directed edge -> the triangle on its left
    std::set<TEdge> Locked;         // undirected, smaller index first
};

// The Delaunay triangulation of all the points. Throws EControlError when
// they are fewer than three, all on one line, or two coincide.
std::vector<TTriangle> DelaunayTriangulation(std::span<const TRealPoint> points);

} // namespace mapotvar
