#include "picture/metafile/MetafileRecord.h"

#include "picture/PictureDecoders.h"

namespace mapotvar::metafile {

void CheckMetafileSize(double width, double height, std::size_t fileBytes)
{
    if (width * height > static_cast<double>(MaxMetafilePixels))
        Fail("metasoubor by měl " + std::to_string(static_cast<std::int64_t>(width)) + " × " +
             std::to_string(static_cast<std::int64_t>(height)) + " bodů, více než povolených " +
             std::to_string(MaxMetafilePixels) + " bodů");
    // A valid drawing may ask for any size, so one its file cannot pay for is
    // too large for that file, not damaged.
    const auto columns = static_cast<std::int64_t>(width), rows = static_cast<std::int64_t>(height);
    CheckPictureSize(columns, rows);
    if (!PlausibleSize(columns, rows, 32, fileBytes, MaxMetafileExpansion))
        Fail("metasoubor by měl " + std::to_string(columns) + " × " + std::to_string(rows) +
             " bodů, příliš mnoho pro soubor o " + std::to_string(fileBytes) + " bajtech");
}

} // namespace mapotvar::metafile
