#pragma once

// The instruction-set families of the pass, one file each (PassDispatch.h
// picks one). Each samples rows firstRow .. lastRow - 1 of the tile, bit for
// bit as the scalar family does. The families see nothing of the project:
// what they include is compiled with their target flags.

#include <cstdint>

#include "render/pass/PassTile.h"

namespace mapotvar {

void SampleRowsScalar(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow);
#if defined(__x86_64__)
void SampleRowsAvx2(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow);
void SampleRowsAvx512(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow);
#endif

using TSampleRows = void (*)(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow);

} // namespace mapotvar
