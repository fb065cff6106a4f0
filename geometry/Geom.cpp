/*
 * Builds and checks the affine transform from three point pairs. Every operation runs in Extended
 * and is narrowed to double by Store at each step, so results repeat bit for bit. Define first
 * inverts the matrix whose columns are B−A and C−A. It then composes that inverse with the target
 * differences.
 */
#include "geometry/Geom.h"

#include <cmath>
#include <initializer_list>

namespace mapotvar {

namespace {
using E = Extended;
double Store(E value) { return static_cast<double>(value); }
} // namespace

TRealPoint RealPoint(double X, double Y) { return {X, Y}; }

double Distance(TRealPoint P, TRealPoint Q)
{
    const double dx = Store(E(P.X) - Q.X);
    const double dy = Store(E(P.Y) - Q.Y);
    return Store(std::sqrt(E(dx) * dx + E(dy) * dy));
}

TRealPoint Difference(TRealPoint P, TRealPoint Q) { return {Store(E(P.X) - Q.X), Store(E(P.Y) - Q.Y)}; }

void TMapotvar::Define(TRealPoint A, TRealPoint B, TRealPoint C, TRealPoint A2, TRealPoint B2, TRealPoint C2)
{
    // Cleared first, so every early return leaves an invalid transform.
    Valid = false;
    if (Distance(A, B) == 0 || Distance(A, C) == 0)
        return;
    const TRealPoint D1 = Difference(B, A);
    const TRealPoint D2 = Difference(C, A);
    // Zero when A, B and C are collinear; such a frame has no inverse.
    const double Det = Store(E(D2.X) * D1.Y - E(D1.X) * D2.Y);
    if (Det == 0)
        return;
    Valid = true;

    // Inverse of the matrix with columns D1, D2, then the frame (A; D1, D2).
    const double a = Store(-E(D2.Y) / Det);
    const double b = Store(E(D2.X) / Det);
    const double c = Store(E(D1.Y) / Det);
    const double d = Store(-E(D1.X) / Det);
    const double e = Store(-E(A.X) * a - E(A.Y) * b);
    const double f = Store(-E(A.X) * c - E(A.Y) * d);
    const double g = Store(E(B2.X) - A2.X);
    const double h = Store(E(C2.X) - A2.X);
    const double i = Store(E(B2.Y) - A2.Y);
    const double j = Store(E(C2.Y) - A2.Y);

    // Example: A=(0,0), B=(1,0), C=(0,1) and A2=(5,5), B2=(7,5), C2=(5,8). This gives Det=-1,
    // a=d=1, b=c=0, g=2, j=3 and h=i=0. The result is XX=2, YY=3, XY=YX=0, X0=Y0=5, so Map(1,0)
    // gives (7,5).
    XX = Store(E(a) * g + E(c) * h);
    XY = Store(E(b) * g + E(d) * h);
    YX = Store(E(a) * i + E(c) * j);
    YY = Store(E(b) * i + E(d) * j);
    X0 = Store((E(e) * g + E(f) * h) + A2.X);
    Y0 = Store((E(e) * i + E(f) * j) + A2.Y);

    // Overflow (or non-finite input) anywhere above leaves a transform with no meaning.
    for (double value : {a, b, c, d, e, f, g, h, i, j, XX, XY, YX, YY, X0, Y0})
        if (!std::isfinite(value)) {
            Valid = false;
            return;
        }
}

} // namespace mapotvar
