#pragma once

#include <cfloat>

// Results must agree to the last bit with arithmetic carried out on a 64-bit
// significand and rounded to double on every store: one bit of difference
// can move a rounded pixel position by one. On x86-64 this is long double.
static_assert(LDBL_MANT_DIG == 64, "Mapotvar needs the 80-bit extended long double (64-bit significand)");
static_assert(FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 2, "unexpected floating-point evaluation method");

namespace mapotvar {
using Extended = long double;
}
