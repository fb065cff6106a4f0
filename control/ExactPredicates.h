#pragma once

// Orientation and in-circle decided exactly on the doubles given: a fast
// floating-point evaluation whose error bound is proven (Shewchuk, "Adaptive
// Precision Floating-Point Arithmetic and Fast Robust Geometric Predicates",
// 1997, the A-level bounds), and where that bound cannot settle the sign, the
// same determinant in exact rational arithmetic (GMP) on the doubles, which
// are exact dyadic rationals. Inputs must be finite.

#include "geometry/Geom.h"

namespace mapotvar {

// Sign of (a - c) x (b - c): +1 when a, b, c turn counter-clockwise in a
// plane with X to the right and Y up (in picture rows and in S-JTSK, whose
// axes both point the other way, the sign is still that of this formula),
// 0 when they lie on one line, -1 otherwise.
int Orientation(TRealPoint a, TRealPoint b, TRealPoint c);

// +1 when d lies inside the circle through a, b, c, which must have positive
// Orientation; 0 on the circle; -1 outside.
int InCircle(TRealPoint a, TRealPoint b, TRealPoint c, TRealPoint d);

} // namespace mapotvar
