/*
 * Builds a triangulation of a fixed span of points step by step: a first counter-clockwise
 * triangle, then one point at a time, which splits the triangle that contains it, splits the pair
 * that shares the edge it lies on, or is joined to the hull edges it can see; Lawson flips then
 * run until no edge changes. Removed triangles stay in Tris with Alive set to false, so triangle
 * indexes stay valid. EdgeOwner, which maps each directed edge to the live triangle on its left,
 * is the only record of which triangles are neighbours: an edge whose reverse is missing lies on
 * the hull. Edges listed in Locked are never flipped.
 */
#include "control/Delaunay.h"

#include <algorithm>

#include "control/ControlErrors.h"
#include "control/ExactPredicates.h"

namespace mapotvar {

namespace {
// The key for Locked and for the tie rule: (5, 2) and (2, 5) both give (2, 5).
std::pair<int, int> Undirected(int a, int b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }
} // namespace

// Holds a view of the caller's points, not a copy, so that storage must outlive the triangulation.
TTriangulation::TTriangulation(std::span<const TRealPoint> points) : Points(points) {}

// Expects a, b, c counter-clockwise and records each directed edge as owned by the new triangle,
// replacing any earlier owner entry.
int TTriangulation::AddTriangle(int a, int b, int c)
{
    const int t = static_cast<int>(Tris.size());
    Tris.push_back({a, b, c});
    Alive.push_back(true);
    EdgeOwner[{a, b}] = t;
    EdgeOwner[{b, c}] = t;
    EdgeOwner[{c, a}] = t;
    return t;
}

// Only the triangle's own directed edges are erased; the reverse edges still belong to its
// neighbours.
void TTriangulation::RemoveTriangle(int t)
{
    const TTriangle& tri = Tris[t];
    for (int e = 0; e < 3; ++e)
        EdgeOwner.erase({tri[e], tri[(e + 1) % 3]});
    Alive[t] = false;
}

int TTriangulation::Opposite(int t, int a, int b) const
{
    for (int v : Tris[t])
        if (v != a && v != b)
            return v;
    return -1;
}

void TTriangulation::Start(int i, int j, int k)
{
    // Puts the vertices in counter-clockwise order, so each triangle's directed edges have its
    // interior on their left.
    if (Orientation(Points[i], Points[j], Points[k]) > 0)
        AddTriangle(i, j, k);
    else
        AddTriangle(i, k, j);
}

// Scans every live triangle in turn and uses the first one with no vertex pair having p strictly
// on its right.
bool TTriangulation::Insert(int index)
{
    const TRealPoint p = Points[index];
    for (std::size_t t = 0; t < Tris.size(); ++t) {
        if (!Alive[t])
            continue;
        const TTriangle tri = Tris[t];
        int side[3];
        int zeros = 0, zeroEdge = -1;
        bool outside = false;
        for (int e = 0; e < 3; ++e) {
            side[e] = Orientation(Points[tri[e]], Points[tri[(e + 1) % 3]], p);
            if (side[e] < 0)
                outside = true;
            if (side[e] == 0)
                ++zeros, zeroEdge = e;
        }
        if (outside)
            continue;
        // Zero on two sides means p is on two edges of the triangle, which happens only at their
        // shared vertex; returning here leaves everything unchanged.
        if (zeros >= 2)
            return false;
        RemoveTriangle(static_cast<int>(t));
        if (zeros == 0) {
            AddTriangle(tri[0], tri[1], index);
            AddTriangle(tri[1], tri[2], index);
            AddTriangle(tri[2], tri[0], index);
            return true;
        }
        // On an edge: split this triangle and the one across the edge, if any.
        const int a = tri[zeroEdge], b = tri[(zeroEdge + 1) % 3], c = tri[(zeroEdge + 2) % 3];
        // The neighbour across edge a-b holds that edge as (b, a). RemoveTriangle erased only (a,
        // b), so this lookup still finds the neighbour.
        const auto across = EdgeOwner.find({b, a});
        AddTriangle(a, index, c);
        AddTriangle(index, b, c);
        if (across != EdgeOwner.end()) {
            const int u = across->second;
            const int d = Opposite(u, a, b);
            RemoveTriangle(u);
            AddTriangle(b, index, d);
            AddTriangle(index, a, d);
        }
        // Edge a-b no longer exists. Removing its lock keeps an a-b edge that a later flip might
        // create from being treated as locked.
        Locked.erase(Undirected(a, b));
        return true;
    }
    // Outside the hull: join every hull edge that sees the point strictly.
    // The hull stays convex, so those edges form one chain.
    std::vector<TEdge> visible;
    for (const auto& [edge, t] : EdgeOwner)
        if (!EdgeOwner.contains({edge.second, edge.first}) && Orientation(Points[edge.first], Points[edge.second], p) < 0)
            visible.push_back(edge);
    for (const TEdge& edge : visible)
        AddTriangle(edge.second, edge.first, index);
    return true;
}

// Triangle t holds (a, b, c) counter-clockwise, as InCircle requires, and d is the vertex across
// the edge. A hull edge or a locked edge is never flipped.
bool TTriangulation::FlipIfBetter(int a, int b)
{
    const auto left = EdgeOwner.find({a, b});
    const auto right = EdgeOwner.find({b, a});
    if (left == EdgeOwner.end() || right == EdgeOwner.end() || Locked.contains(Undirected(a, b)))
        return false;
    const int t = left->second, u = right->second;
    const int c = Opposite(t, a, b), d = Opposite(u, a, b);
    const int test = InCircle(Points[a], Points[b], Points[c], Points[d]);
    // On a tie, the flip happens only when (c, d) is smaller: with a-b = (0, 2) and c-d = (1, 3),
    // (1, 3) >= (0, 2), so the edge stays.
    if (test < 0 || (test == 0 && Undirected(c, d) >= Undirected(a, b)))
        return false;
    // The new pair must both be proper triangles (the quadrilateral convex).
    if (Orientation(Points[c], Points[a], Points[d]) <= 0 || Orientation(Points[d], Points[b], Points[c]) <= 0)
        return false;
    RemoveTriangle(t);
    RemoveTriangle(u);
    AddTriangle(c, a, d);
    AddTriangle(d, b, c);
    return true;
}

void TTriangulation::MakeDelaunay()
{
    for (bool changed = true; changed;) {
        changed = false;
        // Edges are copied before each pass because flips change EdgeOwner; first < second picks
        // one direction per interior edge. Passes repeat until one makes no flip.
        std::vector<TEdge> edges;
        for (const auto& [edge, t] : EdgeOwner)
            if (edge.first < edge.second)
                edges.push_back(edge);
        for (const TEdge& edge : edges)
            if (FlipIfBetter(edge.first, edge.second))
                changed = true;
    }
}

void TTriangulation::LockAllEdges()
{
    for (const auto& [edge, t] : EdgeOwner)
        Locked.insert(Undirected(edge.first, edge.second));
}

std::vector<TTriangle> TTriangulation::Triangles() const
{
    std::vector<TTriangle> result;
    for (std::size_t t = 0; t < Tris.size(); ++t) {
        if (!Alive[t])
            continue;
        TTriangle tri = Tris[t];
        // Rotating keeps the counter-clockwise order while putting the smallest index first, so
        // {5, 2, 7} becomes {2, 7, 5}; sorting then makes the list independent of the order of
        // flips.
        std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
        result.push_back(tri);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<TTriangle> DelaunayTriangulation(std::span<const TRealPoint> points)
{
    const int n = static_cast<int>(points.size());
    if (n < 3)
        throw EControlError("Triangulace potřebuje aspoň tři body, má " + std::to_string(n));
    int third = -1;
    // The first point not on the line through points 0 and 1 becomes the third corner of the
    // starting triangle.
    for (int k = 2; k < n && third < 0; ++k)
        if (Orientation(points[0], points[1], points[k]) != 0)
            third = k;
    if (points[0] == points[1] || third < 0)
        throw EControlError("Body triangulace leží na jedné přímce nebo se kryjí");
    TTriangulation triangulation(points);
    triangulation.Start(0, 1, third);
    // All other points are inserted in index order; a failed insertion means the point coincides
    // with an earlier one.
    for (int k = 2; k < n; ++k)
        if (k != third && !triangulation.Insert(k))
            throw EControlError("Bod " + std::to_string(k) + " triangulace se kryje s jiným");
    triangulation.MakeDelaunay();
    return triangulation.Triangles();
}

} // namespace mapotvar
