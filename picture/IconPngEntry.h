#pragma once

#include <QImage>
#include <string_view>

namespace mapotvar {

// The PNG picture inside an icon entry. The entry is judged by the bytes it
// holds before anything large is taken: its chunks lie within it and are
// sound, its image data inflate to exactly its rows, and those rows can give
// its picture (DecodeLimits.h). Qt's reader then decodes it; libpng, which
// prints its errors on the terminal itself, meets only data it accepts, and
// its warnings stay off the terminal. Throws EPictureError.
QImage DecodeIconPngEntry(std::string_view data);

} // namespace mapotvar
