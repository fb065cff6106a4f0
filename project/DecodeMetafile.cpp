/*
 * Decoders for WMF and EMF metafiles, both of which reject the data with EPictureError.
 */
#include "project/PictureDecoders.h"

namespace mapotvar {

QImage DecodeWmf(std::string_view) { throw EPictureError("metasoubory WMF zatím nejsou podporovány"); }
QImage DecodeEmf(std::string_view) { throw EPictureError("metasoubory EMF zatím nejsou podporovány"); }

} // namespace mapotvar
