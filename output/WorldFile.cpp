/*
 * Builds the six-line world file: pixel size, two zero rotation terms, the negated pixel size as
 * the row step, then the top-left pixel centre. Its name is the output's name with .tfw or .bpw.
 */
#include "output/WorldFile.h"

#include <cstdio>
#include <filesystem>

#include "output/OutputFormat.h"

namespace mapotvar {

namespace {

std::string Number(double value)
{
    char text[64];
    // %.17g prints enough digits for every double to read back exactly.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

std::string WorldFileText(double XOd, double YOd, int PixelsPerMetre, int W)
{
    const TOutputPlacement at = OutputPlacement(XOd, YOd, PixelsPerMetre, W);
    return Number(at.PixelSize) + "\n0\n0\n" + Number(-at.PixelSize) + "\n" + Number(at.CentreEast) + "\n" +
           Number(at.CentreNorth) + "\n";
}

std::string WorldFileName(const std::string& outputName)
{
    std::filesystem::path world(outputName);
    world.replace_extension(OutputFormatOf(outputName) == TOutputFormat::GeoTiff ? ".tfw" : ".bpw");
    return world.string();
}

} // namespace mapotvar
