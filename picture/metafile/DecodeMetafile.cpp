#include <string_view>

#include "picture/PictureDecoders.h"
#include "picture/metafile/EmfRecords.h"
#include "picture/metafile/MetafileRecord.h"
#include "picture/metafile/WmfRecords.h"

namespace mapotvar {

namespace {

QImage DecodeMetafile(std::string_view bytes)
{
    // One decoder for both extensions, as one metafile picture class serves both.
    if (metafile::IsEmf(bytes))
        return metafile::DecodeEmfBytes(bytes);
    if (metafile::LooksLikeWmf(bytes))
        return metafile::DecodeWmfBytes(bytes);
    metafile::Fail("soubor není metasoubor WMF ani EMF");
}

} // namespace

QImage DecodeWmf(std::string_view bytes) { return DecodeMetafile(bytes); }
QImage DecodeEmf(std::string_view bytes) { return DecodeMetafile(bytes); }

} // namespace mapotvar
