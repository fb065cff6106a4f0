#pragma once

#include <string>

#include "project/ProjectState.h"
#include "render/OutputBitmap.h"
#include "render/OutputFormat.h"
#include "render/TransformRaster.h"

namespace mapotvar {

class TAtomicFile;

// Burns the annotations into the bitmap, in this order: a cross every 500
// output pixels labelled "[X,Y]" with its grid coordinates in whole metres,
// the polygon lines, then each polygon point inside the output as a cross
// with its name on a white background.
void DrawAnnotations(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon);

// The 1-bit BMP of the bitmap: a 62-byte header with the colour table black,
// white; rows bottom first; a 0 bit is black. A bitmap without pixels gives
// an empty file.
std::string BmpFileBytes(const TOutputBitmap& bitmap);
void WriteBmp(const TOutputBitmap& bitmap, TAtomicFile& file);

// The bitmap in the format the file's final name asks for (OutputFormatOf):
// a GeoTIFF placed as the world file places the BMP, or the BMP.
void WriteOutputFile(const TOutputBitmap& bitmap, const TRunSettings& settings, TAtomicFile& file,
                     const TOutputOptions& options = {});

// The world file beside an output: ".tfw" for a GeoTIFF, ".bpw" for a BMP.
std::string WorldFileName(const std::string& outputName);

// Annotates and saves under fileName in the format its name asks for, through
// a temporary file renamed on success: a failure leaves the previous file as
// it was. Throws EMapotvarError.
void WriteOutput(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon,
                 const std::string& fileName);

// The output position of a grid point: W - (X - XOd) * PixelsPerMetre and
// (Y - YOd) * PixelsPerMetre in extended precision, stored as doubles.
TRealPoint OutputPosition(TRealPoint gridPoint, const TRunSettings& settings, std::int32_t W);

// The world file's six lines for an output W pixels wide: pixel size,
// rotations, negative pixel size, and the E and N (EPSG:5514, E = -grid X,
// N = -grid Y) of the centre of the top-left pixel.
std::string WorldFileText(double XOd, double YOd, int PixelsPerMetre, int W);

} // namespace mapotvar
