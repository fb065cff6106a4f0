#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/Picture.h"

namespace mapotvar {

// A read-only look at a picture's pure-black pixels: rows of packed bits, most
// significant bit first, a set bit black. The finders read the mask through it
// and never the decoded image, so a test can hand them any 1-bit buffer.
struct TBlackView {
    const std::uint8_t* Bits = nullptr;
    std::size_t Stride = 0;
    std::int32_t Width = 0, Height = 0;
    bool IsBlack(std::int64_t c, std::int64_t r) const; // outside: false
};

inline bool TBlackView::IsBlack(std::int64_t c, std::int64_t r) const
{
    if (c < 0 || r < 0 || c >= Width || r >= Height)
        return false;
    return (Bits[static_cast<std::size_t>(r) * Stride + static_cast<std::size_t>(c >> 3)] & (0x80 >> (c & 7))) != 0;
}

inline TBlackView ViewOf(const TPicture& picture)
{
    return TBlackView{picture.MaskBits, picture.MaskStride, picture.Width, picture.Height};
}

} // namespace mapotvar
