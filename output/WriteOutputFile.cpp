/*
 * Chooses the writer by the target's final name: a GeoTIFF name gets WriteGeoTiff with placement
 * and options, any other format WriteBmp, which uses neither.
 */
#include "output/WriteOutputFile.h"

#include "base/AtomicFile.h"
#include "output/WriteBmp.h"
#include "output/WriteGeoTiff.h"

namespace mapotvar {

void WriteOutputFile(const TOutputBitmap& bitmap, const TOutputPlacement& placement, TAtomicFile& file, const TOutputOptions& options)
{
    if (OutputFormatOf(file.TargetName()) == TOutputFormat::GeoTiff)
        WriteGeoTiff(bitmap, placement, file, options);
    else
        WriteBmp(bitmap, file);
}

} // namespace mapotvar
