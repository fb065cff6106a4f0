#pragma once

#include <string>

namespace mapotvar {

// The world file beside an output: ".tfw" for a GeoTIFF, ".bpw" for a BMP.
std::string WorldFileName(const std::string& outputName);

// The world file's six lines for an output W pixels wide: pixel size,
// rotations, negative pixel size, and the E and N (EPSG:5514, E = -grid X,
// N = -grid Y) of the centre of the top-left pixel.
std::string WorldFileText(double XOd, double YOd, int PixelsPerMetre, int W);

} // namespace mapotvar
