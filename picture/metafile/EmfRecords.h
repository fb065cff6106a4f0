#pragma once

#include <QImage>
#include <string_view>

namespace mapotvar::metafile {

// An enhanced metafile: its header's signature, and the drawing its records make.
bool IsEmf(std::string_view bytes);
QImage DecodeEmfBytes(std::string_view bytes);

} // namespace mapotvar::metafile
