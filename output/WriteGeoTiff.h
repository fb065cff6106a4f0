#pragma once

#include <cstdint>

#include "raster/OutputBitmap.h"
#include "output/OutputFormat.h"

namespace mapotvar {

class TAtomicFile;

// A Cloud Optimized GeoTIFF of the bitmap: 1 bit a pixel, 0 black and 1 white
// (min-is-black, the values and colours the BMP has), 512 x 512 tiles,
// overviews halved with HalvedAnyBlack down to one tile, EPSG:5514 with
// pixel-is-area georeferencing, every IFD before the tiles and the tiles from
// the smallest overview to the full size. Tiles are compressed on every core.
// A bitmap without pixels has no TIFF form: throws ERunError. Write failures
// throw EFileError; the file is then only a temporary the caller drops.
void WriteGeoTiff(const TOutputBitmap& bitmap, const TOutputPlacement& placement, TAtomicFile& file,
                  const TOutputOptions& options = {});

// The memory the overviews of a W x H output take beside the output itself.
std::uint64_t GeoTiffOverviewBytes(std::int64_t W, std::int64_t H);

// Whether a GeoTIFF of a W x H output could pass 4 GiB and must be a BigTIFF.
bool GeoTiffNeedsBigTiff(std::int64_t W, std::int64_t H, TTiffCompression compression);

} // namespace mapotvar
