#include "control/MeshLocate.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace mapotvar {

namespace {

// a + b = sum + error exactly (Knuth's two-sum, no ordering needed).
void TwoSum(double a, double b, double& sum, double& error)
{
    sum = a + b;
    const double bVirtual = sum - a;
    const double aVirtual = sum - bVirtual;
    error = (a - aVirtual) + (b - bVirtual);
}

// Adds b to the expansion e[0 .. n - 1] (components non-overlapping, growing
// in size): the result has n + 1 components of the same kind.
std::size_t GrowExpansion(double* e, std::size_t n, double b)
{
    double carry = b;
    for (std::size_t k = 0; k < n; ++k) {
        double sum, error;
        TwoSum(carry, e[k], sum, error);
        e[k] = error;
        carry = sum;
    }
    e[n] = carry;
    return n + 1;
}

// The exact sign of (ax - cx)(by - cy) - (ay - cy)(bx - cx): each difference
// is two doubles exactly, each product of two doubles two more (a fused
// multiply-add gives the rounding error exactly), and the sixteen products
// are summed into an expansion whose largest component carries the sign.
int ExactOrientation(TRealPoint a, TRealPoint b, TRealPoint c)
{
    std::array<double, 2> acx, acy, bcx, bcy;
    TwoSum(a.X, -c.X, acx[1], acx[0]);
    TwoSum(a.Y, -c.Y, acy[1], acy[0]);
    TwoSum(b.X, -c.X, bcx[1], bcx[0]);
    TwoSum(b.Y, -c.Y, bcy[1], bcy[0]);
    std::array<double, 17> sum{};
    std::size_t n = 0;
    const auto add = [&](double x, double y) {
        const double product = x * y;
        const double error = std::fma(x, y, -product);
        n = GrowExpansion(sum.data(), n, error);
        n = GrowExpansion(sum.data(), n, product);
    };
    for (double x : acx)
        for (double y : bcy)
            add(x, y);
    for (double x : acy)
        for (double y : bcx)
            add(-x, y);
    for (std::size_t k = n; k-- > 0;)
        if (sum[k] != 0)
            return sum[k] > 0 ? 1 : -1;
    return 0;
}

} // namespace

int ExactOrientationSign(TRealPoint a, TRealPoint b, TRealPoint c)
{
    return ExactOrientation(a, b, c);
}

bool ClosedTriangleHolds(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint)
{
    const auto& triangle = mesh.Triangles[static_cast<std::size_t>(t)];
    const TRealPoint a = mesh.Vertices[static_cast<std::size_t>(triangle[0])].Grid;
    const TRealPoint b = mesh.Vertices[static_cast<std::size_t>(triangle[1])].Grid;
    const TRealPoint c = mesh.Vertices[static_cast<std::size_t>(triangle[2])].Grid;
    const int turn = OrientationSign(a, b, c);
    if (turn == 0)
        return false;
    return OrientationSign(a, b, gridPoint) * turn >= 0 && OrientationSign(b, c, gridPoint) * turn >= 0 &&
           OrientationSign(c, a, gridPoint) * turn >= 0;
}

bool TriangleOwnsPoint(const TControlMesh& mesh, std::int32_t t, TRealPoint gridPoint)
{
    return LocateTriangle(mesh, gridPoint) == t && t >= 0;
}

std::int32_t LocateTriangle(const TControlMesh& mesh, TRealPoint gridPoint)
{
    for (std::size_t t = 0; t < mesh.Triangles.size(); ++t)
        if (ClosedTriangleHolds(mesh, static_cast<std::int32_t>(t), gridPoint))
            return static_cast<std::int32_t>(t);
    return -1;
}

} // namespace mapotvar
