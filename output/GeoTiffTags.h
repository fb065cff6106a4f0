#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

namespace mapotvar {

// The GeoTIFF tags, written through libtiff alone: libgeotiff would bring the
// projection library and its network and database libraries into every run,
// while a GeoTIFF of one fixed grid needs only these few numbers.
constexpr ttag_t GeoPixelScaleTag = 33550;
constexpr ttag_t GeoTiePointsTag = 33922;
constexpr ttag_t GeoKeyDirectoryTag = 34735;
constexpr ttag_t GeoAsciiParamsTag = 34737;

// Makes libtiff know the tags above in every TIFF opened from now on, as
// libgeotiff's XTIFFInitialize does (same types and counts); once a process.
void RegisterGeoTiffTags();

// The georeference of an EPSG:5514 picture, pixel-is-area.
struct TGeoKeys {
    std::vector<std::uint16_t> Directory; // GeoKeyDirectoryTag
    std::string Ascii;                    // GeoAsciiParamsTag, each text ended by '|'
};
TGeoKeys JtskGeoKeys();

// Sets the scale, the tie point and the keys in the current directory, in the
// order libgeotiff sets them, so that their values lie where its files have
// them. False when libtiff refuses one.
bool SetGeoTiffFields(TIFF* tif, double pixelSize, double tieEast, double tieNorth);

} // namespace mapotvar
