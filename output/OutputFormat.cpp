/*
 * Chooses the output format from the file name's extension. Also places the output's top-left
 * pixel centre in the east/north frame.
 */
#include "output/OutputFormat.h"

#include <cctype>
#include <string>

#include "geometry/Rounding.h"

namespace mapotvar {

TOutputFormat OutputFormatOf(std::string_view fileName)
{
    const std::size_t dot = fileName.find_last_of("./");
    // Searching for '/' as well keeps a dot in a directory name from counting: "maps.v2/out" finds
    // '/' last, so it is a BMP.
    if (dot == std::string_view::npos || fileName[dot] != '.')
        return TOutputFormat::Bmp;
    std::string extension(fileName.substr(dot + 1));
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only "tif" and "tiff" pick GeoTIFF. An empty extension, as in "out.", is a BMP.
    return extension == "tif" || extension == "tiff" ? TOutputFormat::GeoTiff : TOutputFormat::Bmp;
}

TOutputPlacement OutputPlacement(double XOd, double YOd, std::int32_t PixelsPerMetre, std::int32_t W)
{
    TOutputPlacement placement;
    placement.PixelSize = 1.0 / PixelsPerMetre;
    // The centre of the top-left pixel is the sample s = W, p = 0.
    placement.CentreEast = -static_cast<double>(static_cast<Extended>(XOd) + static_cast<Extended>(W) / PixelsPerMetre);
    placement.CentreNorth = -YOd;
    return placement;
}

} // namespace mapotvar
