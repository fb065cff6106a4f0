#pragma once

#include "output/OutputFormat.h"
#include "raster/OutputBitmap.h"

namespace mapotvar {

class TAtomicFile;

// The bitmap in the format the file's final name asks for (OutputFormatOf):
// a GeoTIFF placed as the world file places the BMP, or the BMP.
void WriteOutputFile(const TOutputBitmap& bitmap, const TOutputPlacement& placement, TAtomicFile& file,
                     const TOutputOptions& options = {});

} // namespace mapotvar
