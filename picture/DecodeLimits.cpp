#include "picture/DecodeLimits.h"

#include <string>

#include "picture/PictureDecoders.h"

namespace mapotvar {

void CheckPlausibleSize(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t dataBytes,
                        std::int64_t maxExpansion)
{
    CheckPictureSize(width, height);
    const std::int64_t pictureBytes = (width * height * bitsPerPixel + 7) / 8; // within 2^30 x 64 bits
    if (pictureBytes > SmallPictureBytes &&
        static_cast<std::uint64_t>(pictureBytes / maxExpansion) > dataBytes)
        throw EPictureError("obrázek " + std::to_string(width) + " × " + std::to_string(height) + " bodů nemůže vzniknout z " +
                            std::to_string(dataBytes) + " bajtů dat; soubor je poškozený");
}

} // namespace mapotvar
