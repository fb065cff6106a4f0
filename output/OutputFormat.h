#pragma once

#include <cstdint>
#include <string_view>

namespace mapotvar {

// The output's name chooses its format: ".tif" or ".tiff" in any letter case
// is a GeoTIFF, every other name the 1-bit BMP.
enum class TOutputFormat { Bmp, GeoTiff };
TOutputFormat OutputFormatOf(std::string_view fileName);

enum class TTiffCompression { Group4, Deflate, None };

struct TOutputOptions {
    TTiffCompression Compression = TTiffCompression::Group4;
    bool ForceBigTiff = false; // BigTIFF even when a classic TIFF would do
};

// Where the output lies in EPSG:5514 (E = -grid X, N = -grid Y), as its world
// file states it: the pixel size and the centre of the top-left pixel.
struct TOutputPlacement {
    double PixelSize = 0;
    double CentreEast = 0, CentreNorth = 0;
};
TOutputPlacement OutputPlacement(double XOd, double YOd, std::int32_t PixelsPerMetre, std::int32_t W);

} // namespace mapotvar
