#pragma once

#include <cstdint>

#include "geometry/ExtendedPrecision.h"

namespace mapotvar {

// Nearest integer, halves to the even neighbour (2.5 -> 2, -2.5 -> -2).
// Throws ENumberError for NaN or a value outside the 64-bit range.
std::int64_t RoundHalfEven(Extended value);

// Drops the fraction toward zero. Throws like RoundHalfEven.
std::int64_t Truncate(Extended value);

// The low 32 bits of a 64-bit result, as a size or pixel position takes them.
inline std::int32_t Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value))); }

} // namespace mapotvar
