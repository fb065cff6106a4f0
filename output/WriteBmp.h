#pragma once

#include <string>

#include "raster/OutputBitmap.h"

namespace mapotvar {

class TAtomicFile;

// The 1-bit BMP of the bitmap: a 62-byte header with the colour table black,
// white; rows bottom first; a 0 bit is black. A bitmap without pixels gives
// an empty file.
std::string BmpFileBytes(const TOutputBitmap& bitmap);
void WriteBmp(const TOutputBitmap& bitmap, TAtomicFile& file);

} // namespace mapotvar
