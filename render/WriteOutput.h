#pragma once

#include <string>

#include "project/ProjectState.h"
#include "raster/OutputBitmap.h"
#include "output/OutputFormat.h"
#include "output/WriteOutputFile.h"
#include "render/TransformRaster.h"

namespace mapotvar {

class TAtomicFile;

// Burns the annotations into the bitmap, in this order: a cross every 500
// output pixels labelled "[X,Y]" with its grid coordinates in whole metres,
// the polygon lines, then each polygon point inside the output as a cross
// with its name on a white background.
void DrawAnnotations(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon);

// WriteOutputFile placed where the run's settings put the output.
void WriteOutputFile(const TOutputBitmap& bitmap, const TRunSettings& settings, TAtomicFile& file,
                     const TOutputOptions& options = {});

// Annotates and saves under fileName in the format its name asks for, through
// a temporary file renamed on success: a failure leaves the previous file as
// it was. Throws EMapotvarError.
void WriteOutput(TOutputBitmap& bitmap, const TRunSettings& settings, const TProjectState& polygon,
                 const std::string& fileName);

// The output position of a grid point: W - (X - XOd) * PixelsPerMetre and
// (Y - YOd) * PixelsPerMetre in extended precision, stored as doubles.
TRealPoint OutputPosition(TRealPoint gridPoint, const TRunSettings& settings, std::int32_t W);

} // namespace mapotvar
