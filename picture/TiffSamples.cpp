#include "picture/TiffSamples.h"

#include <algorithm>
#include <cstring>

namespace mapotvar {

TSampleColours::TSampleColours(TColourModel model, int bits, int samples, int alpha, bool associated, const std::uint16_t* red,
                               const std::uint16_t* green, const std::uint16_t* blue)
    : Model(model), Bits(bits), Samples(samples), Alpha(alpha), Associated(associated)
{
    const std::size_t values = std::size_t(1) << bits;
    Scale.resize(values);
    for (std::size_t v = 0; v < values; ++v)
        Scale[v] = ScaledSample(static_cast<std::uint32_t>(v), bits);
    if (model == TColourModel::Palette) {
        const bool eightBit = std::max({*std::max_element(red, red + values), *std::max_element(green, green + values),
                                        *std::max_element(blue, blue + values)}) < 256;
        Palette.resize(values);
        for (std::size_t v = 0; v < values; ++v)
            Palette[v] = std::uint32_t(PaletteColour(red[v], eightBit)) << 16 | std::uint32_t(PaletteColour(green[v], eightBit)) << 8 |
                         PaletteColour(blue[v], eightBit);
    }
}

std::uint32_t TSampleColours::Sample(const std::uint8_t* bytes, std::uint64_t index) const
{
    if (Bits == 8)
        return bytes[index];
    if (Bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, bytes + 2 * index, 2);
        return value;
    }
    // Up to 16 bits starting anywhere in a byte lie within three bytes.
    const std::uint64_t bit = index * static_cast<std::uint64_t>(Bits);
    const std::uint8_t* at = bytes + bit / 8;
    const int shift = static_cast<int>(bit % 8);
    std::uint32_t window = std::uint32_t(at[0]) << 16;
    if (shift + Bits > 8)
        window |= std::uint32_t(at[1]) << 8;
    if (shift + Bits > 16)
        window |= at[2];
    return (window >> (24 - shift - Bits)) & ((std::uint32_t(1) << Bits) - 1);
}

void TSampleColours::Convert(const std::uint8_t* const* planes, bool planar, std::uint32_t first, std::uint32_t count,
                             std::uint32_t* out) const
{
    const auto value = [&](std::uint64_t pixel, int sample) {
        return planar ? Sample(planes[sample], pixel) : Sample(planes[0], pixel * static_cast<std::uint64_t>(Samples) + sample);
    };
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t pixel = first + k;
        std::uint32_t red, green, blue;
        switch (Model) {
        case TColourModel::MinIsBlack:
            red = green = blue = Scale[value(pixel, 0)];
            break;
        case TColourModel::MinIsWhite:
            red = green = blue = 255u - Scale[value(pixel, 0)];
            break;
        case TColourModel::Palette: {
            const std::uint32_t colour = Palette[value(pixel, 0)];
            red = colour >> 16, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;
            break;
        }
        case TColourModel::Rgb:
            red = Scale[value(pixel, 0)], green = Scale[value(pixel, 1)], blue = Scale[value(pixel, 2)];
            break;
        case TColourModel::Cmyk:
        default: {
            // libtiff's RGBA reader's reduction, on the 8-bit colours.
            const std::uint32_t white = 255u - Scale[value(pixel, 3)];
            red = white * (255u - Scale[value(pixel, 0)]) / 255u;
            green = white * (255u - Scale[value(pixel, 1)]) / 255u;
            blue = white * (255u - Scale[value(pixel, 2)]) / 255u;
            break;
        }
        }
        std::uint32_t alpha = 255;
        if (Alpha >= 0) {
            alpha = Scale[value(pixel, Alpha)];
            if (Associated && alpha != 255 && alpha != 0) {
                red = std::min<std::uint32_t>(255, (red * 255 + alpha / 2) / alpha);
                green = std::min<std::uint32_t>(255, (green * 255 + alpha / 2) / alpha);
                blue = std::min<std::uint32_t>(255, (blue * 255 + alpha / 2) / alpha);
            }
        }
        out[k] = alpha << 24 | red << 16 | green << 8 | blue;
    }
}

} // namespace mapotvar
