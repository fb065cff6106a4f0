#include "output/GeoTiffTags.h"

#include <mutex>

namespace mapotvar {

namespace {

// Types and counts as libgeotiff registers them: any count, given with the values.
char PixelScaleName[] = "GeoPixelScale";
char TiePointsName[] = "GeoTiePoints";
char KeyDirectoryName[] = "GeoKeyDirectory";
char AsciiParamsName[] = "GeoASCIIParams";
const TIFFFieldInfo GeoFields[] = {
    {GeoPixelScaleTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, PixelScaleName},
    {GeoTiePointsTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, TiePointsName},
    {GeoKeyDirectoryTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, KeyDirectoryName},
    {GeoAsciiParamsTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, AsciiParamsName},
};

TIFFExtendProc ParentExtender = nullptr;

void ExtendWithGeoFields(TIFF* tif)
{
    TIFFMergeFieldInfo(tif, GeoFields, sizeof GeoFields / sizeof GeoFields[0]);
    if (ParentExtender)
        ParentExtender(tif);
}

// Key numbers and values as GeoTIFF 1.0 defines them.
constexpr std::uint16_t GTModelTypeGeoKey = 1024, GTRasterTypeGeoKey = 1025, GTCitationGeoKey = 1026;
constexpr std::uint16_t ProjectedCSTypeGeoKey = 3072, ProjLinearUnitsGeoKey = 3076;
constexpr std::uint16_t ModelTypeProjected = 1, RasterPixelIsArea = 1, LinearMeter = 9001;
constexpr std::uint16_t Jtsk5514 = 5514; // S-JTSK / Krovak East North

} // namespace

void RegisterGeoTiffTags()
{
    static std::once_flag known;
    std::call_once(known, [] { ParentExtender = TIFFSetTagExtender(ExtendWithGeoFields); });
}

TGeoKeys JtskGeoKeys()
{
    const std::string citation = "S-JTSK / Krovak East North|";
    TGeoKeys keys;
    keys.Ascii = citation;
    // Version 1, revision 1.0, five keys sorted by number; a key held in the
    // directory has location 0 and its value in place of an offset.
    keys.Directory = {
        1, 1, 0, 5,
        GTModelTypeGeoKey, 0, 1, ModelTypeProjected,
        GTRasterTypeGeoKey, 0, 1, RasterPixelIsArea,
        GTCitationGeoKey, static_cast<std::uint16_t>(GeoAsciiParamsTag), static_cast<std::uint16_t>(citation.size()), 0,
        ProjectedCSTypeGeoKey, 0, 1, Jtsk5514,
        ProjLinearUnitsGeoKey, 0, 1, LinearMeter,
    };
    return keys;
}

bool SetGeoTiffFields(TIFF* tif, double pixelSize, double tieEast, double tieNorth)
{
    double scale[3] = {pixelSize, pixelSize, 0.0};
    double tiePoint[6] = {0, 0, 0, tieEast, tieNorth, 0};
    const TGeoKeys keys = JtskGeoKeys();
    return TIFFSetField(tif, GeoPixelScaleTag, 3, scale) && TIFFSetField(tif, GeoTiePointsTag, 6, tiePoint) &&
           TIFFSetField(tif, GeoKeyDirectoryTag, static_cast<int>(keys.Directory.size()), keys.Directory.data()) &&
           TIFFSetField(tif, GeoAsciiParamsTag, keys.Ascii.c_str());
}

} // namespace mapotvar
