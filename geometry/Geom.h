#pragma once

// Coordinate spaces used throughout the program:
//   grid metres     S-JTSK X (westing) and Y (southing), in metres;
//   picture pixels  column to the right, row downward, at the picture's natural size;
//   output pixels   column and row of the output bitmap; grid X grows to the LEFT
//                   (a north-up picture of a west/south-pointing grid), grid Y downward;
//   preview pixels  picture pixels times the preview zoom.
// TRealPoint carries a point of any of them; the variable name says which.

#include "geometry/ExtendedPrecision.h"

namespace mapotvar {

struct TRealPoint {
    double X = 0;
    double Y = 0;
    friend bool operator==(const TRealPoint&, const TRealPoint&) = default;
};

TRealPoint RealPoint(double X, double Y);
double Distance(TRealPoint P, TRealPoint Q);
TRealPoint Difference(TRealPoint P, TRealPoint Q);

// Affine transform fixed by three point pairs: Define(A, B, C, A2, B2, C2)
// maps A onto A2, B onto B2 and C onto C2.
class TMapotvar {
public:
    bool Valid = false;
    double XX = 0, XY = 0, X0 = 0;
    double YX = 0, YY = 0, Y0 = 0;

    void Define(TRealPoint A, TRealPoint B, TRealPoint C, TRealPoint A2, TRealPoint B2, TRealPoint C2);

    // Runs once per output pixel: kept inline and branch-free.
    TRealPoint Map(TRealPoint P) const
    {
        const double targetX = static_cast<double>((static_cast<Extended>(XX) * P.X + static_cast<Extended>(XY) * P.Y) + X0);
        const double targetY = static_cast<double>((static_cast<Extended>(YX) * P.X + static_cast<Extended>(YY) * P.Y) + Y0);
        return {targetX, targetY};
    }
};

} // namespace mapotvar
