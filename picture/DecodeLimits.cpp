#include "picture/DecodeLimits.h"

#include <string>

#include "picture/PictureDecoders.h"

namespace mapotvar {

bool PlausibleSize(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t dataBytes,
                   std::int64_t maxExpansion)
{
    // A picture held as the 1-bit mask may have sides up to 2^31, so its bits
    // at 64 a pixel reach 2^68: 128 bits hold every product here.
    using TWide = unsigned __int128;
    const TWide pictureBytes =
        (TWide(static_cast<std::uint64_t>(width)) * static_cast<std::uint64_t>(height) * static_cast<unsigned>(bitsPerPixel) + 7) / 8;
    return pictureBytes <= TWide(SmallPictureBytes) || pictureBytes / static_cast<std::uint64_t>(maxExpansion) <= dataBytes;
}

void CheckPlausibleSize(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t dataBytes,
                        std::int64_t maxExpansion)
{
    CheckPictureSize(width, height);
    if (!PlausibleSize(width, height, bitsPerPixel, dataBytes, maxExpansion))
        throw EPictureError("obrázek " + std::to_string(width) + " × " + std::to_string(height) + " bodů nemůže vzniknout z " +
                            std::to_string(dataBytes) + " bajtů dat; soubor je poškozený");
}

} // namespace mapotvar
