#pragma once

#include <QImage>
#include <string_view>

namespace mapotvar::metafile {

// A Windows metafile, with or without its placeable header.
bool LooksLikeWmf(std::string_view bytes);
QImage DecodeWmfBytes(std::string_view bytes);

} // namespace mapotvar::metafile
