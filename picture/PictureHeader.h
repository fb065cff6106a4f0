#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mapotvar {

// The size a picture file's header claims, without decoding it, and whether
// the decoder holds the picture as its 1-bit mask alone (a black-and-white
// scan) rather than as colours beside the mask.
struct TPictureHeaderSize {
    std::int64_t Width = 0, Height = 0;
    bool Mono = false;
};

// From the file's first bytes (BMP, GIF, JPEG, PNG) or its first directory
// (TIFF, through libtiff with its errors kept quiet); nothing is printed and
// no pixel is read. nullopt for a metafile, an icon, or a header that is not
// read here or does not parse: the decoder says what is wrong with it.
std::optional<TPictureHeaderSize> PictureHeaderSize(const std::string& fileName);

} // namespace mapotvar
