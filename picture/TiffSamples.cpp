/*
 * Turns raw TIFF samples into ARGB32 pixels without libtiff's RGBA reader. TSampleColours
 * precomputes an 8-bit value for every possible sample and, for palettes, a packed RGB table.
 * Convert then takes the samples of contiguous or planar rows, maps them by colour model and
 * undoes associated alpha. TiffSampleModel picks the model from the photometric tag.
 * ReadTiffSamples reads strips or tiles into one buffer per plane, converts them row by row into
 * an image from AllocateImage, and applies the orientation flips.
 */
#include "picture/TiffSamples.h"

#include <algorithm>
#include <cstring>

#include "picture/StreamDecoders.h"

namespace mapotvar {

TSampleColours::TSampleColours(TColourModel model, int bits, int samples, int alpha, bool associated, const std::uint16_t* red,
                               const std::uint16_t* green, const std::uint16_t* blue)
    : Model(model), Bits(bits), Samples(samples), Alpha(alpha), Associated(associated)
{
    // One entry per possible sample value, 2^bits of them (65536 at 16 bits), so Convert can look
    // up without arithmetic.
    const std::size_t values = std::size_t(1) << bits;
    Scale.resize(values);
    for (std::size_t v = 0; v < values; ++v)
        Scale[v] = ScaledSample(static_cast<std::uint32_t>(v), bits);
    if (model == TColourModel::Palette) {
        // When no colormap entry reaches 256, the map is taken as holding 8-bit values, and
        // PaletteColour is told so.
        const bool eightBit = std::max({*std::max_element(red, red + values), *std::max_element(green, green + values),
                                        *std::max_element(blue, blue + values)}) < 256;
        Palette.resize(values);
        for (std::size_t v = 0; v < values; ++v)
            Palette[v] = std::uint32_t(PaletteColour(red[v], eightBit)) << 16 | std::uint32_t(PaletteColour(green[v], eightBit)) << 8 |
                         PaletteColour(blue[v], eightBit);
    }
}

// index counts samples from the start of the row.
std::uint32_t TSampleColours::Sample(const std::uint8_t* bytes, std::uint64_t index) const
{
    if (Bits == 8)
        return bytes[index];
    if (Bits == 16) {
        std::uint16_t value;
        // memcpy avoids an unaligned 16-bit read.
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
    // Planar data keeps each sample in its own plane indexed by pixel; contiguous data interleaves
    // them at pixel × Samples + sample.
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
            // Associated colours are divided back by alpha with rounding and clamped: red 64 at
            // alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 and 255 are left as they are.
            if (Associated && alpha != 255 && alpha != 0) {
                red = std::min<std::uint32_t>(255, (red * 255 + alpha / 2) / alpha);
                green = std::min<std::uint32_t>(255, (green * 255 + alpha / 2) / alpha);
                blue = std::min<std::uint32_t>(255, (blue * 255 + alpha / 2) / alpha);
            }
        }
        // Non-premultiplied 0xAARRGGBB, as Format_ARGB32 holds it.
        out[k] = alpha << 24 | red << 16 | green << 8 | blue;
    }
}

// nullopt for any other photometric value or too few colour samples. Separated data counts as CMYK
// only when the ink set is CMYK, which is also the value taken when the tag is absent.
std::optional<TColourModel> TiffSampleModel(TIFF* tiff, std::uint16_t photometric, int colourSamples)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
        return colourSamples >= 1 ? std::optional(TColourModel::MinIsBlack) : std::nullopt;
    case PHOTOMETRIC_MINISWHITE:
        return colourSamples >= 1 ? std::optional(TColourModel::MinIsWhite) : std::nullopt;
    case PHOTOMETRIC_PALETTE:
        return colourSamples >= 1 ? std::optional(TColourModel::Palette) : std::nullopt;
    case PHOTOMETRIC_RGB:
        return colourSamples >= 3 ? std::optional(TColourModel::Rgb) : std::nullopt;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
        return inks == INKSET_CMYK && colourSamples >= 4 ? std::optional(TColourModel::Cmyk) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QImage ReadTiffSamples(TIFF* tiff, int width, int height, TColourModel model, int bits, int samples, std::uint16_t orientation,
                       const std::function<void()>& fail)
{
    std::uint16_t extraCount = 0, planarConfig = PLANARCONFIG_CONTIG;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
    const int colourSamples = samples - extraCount;
    int alpha = -1;
    bool associated = false;
    // Only the first extra sample can be alpha, and it sits right after the colour samples.
    if (extraCount > 0 && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA))
        alpha = colourSamples, associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    else if (extraCount == 0 && samples == 4 && model == TColourModel::Rgb)
        alpha = 3, associated = true; // as libtiff's RGBA reader takes a fourth sample it is not told of
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // A palette picture without a colormap throws EPictureError.
    if (model == TColourModel::Palette && !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        throw EPictureError("obrázek s paletou nemá tabulku barev");
    const TSampleColours colours(model, bits, samples, alpha, associated, red, green, blue);
    // With one sample, separate planes are read as contiguous.
    const bool planar = planarConfig == PLANARCONFIG_SEPARATE && samples > 1;
    const int planes = planar ? samples : 1;

    QImage image = AllocateImage(width, height, QImage::Format_ARGB32);
    uchar* const bits0 = image.bits();
    const std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
    // Orientations with the first column on the right are mirrored after reading; those with the
    // first row at the bottom are written upward through target.
    const bool flipX = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
                       orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
    const bool flipY = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
                       orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
    const auto target = [&](std::uint32_t y) {
        return reinterpret_cast<std::uint32_t*>(bits0 + stride * (flipY ? static_cast<std::uint32_t>(height) - 1 - y : y));
    };
    const std::uint64_t pieceBytes = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    // A zero piece size means nothing can be read.
    if (pieceBytes == 0)
        fail();
    // The memory check covers one piece buffer per plane, on top of the picture.
    CheckMemoryFor(width, height, pieceBytes * static_cast<std::uint64_t>(planes));
    std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(planes), std::vector<std::uint8_t>(pieceBytes));
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(planes));
    if (!TIFFIsTiled(tiff)) {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // Clamping keeps y0 advancing even when the tag says 0, and limits a strip larger than the
        // picture to its height.
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, static_cast<std::uint32_t>(height));
        const std::size_t rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
        // Strips per plane, one past the strip of the last row: height 100 with 16 rows per strip
        // gives 7, so plane 1 starts at strip 7.
        const tstrip_t perPlane = TIFFComputeStrip(tiff, static_cast<std::uint32_t>(height) - 1, 0) + 1;
        for (std::uint32_t y0 = 0; y0 < static_cast<std::uint32_t>(height); y0 += rowsPerStrip) {
            const std::uint32_t count = std::min(rowsPerStrip, static_cast<std::uint32_t>(height) - y0);
            const tmsize_t bytes = static_cast<tmsize_t>(count * rowBytes);
            // The requested bytes must fit the buffer, and each read must return exactly that
            // many, so a short strip fails.
            if (bytes > static_cast<tmsize_t>(pieceBytes))
                fail();
            for (int p = 0; p < planes; ++p)
                if (TIFFReadEncodedStrip(tiff, y0 / rowsPerStrip + static_cast<tstrip_t>(p) * perPlane, buffers[p].data(), bytes) != bytes)
                    fail();
            for (std::uint32_t r = 0; r < count; ++r) {
                for (int p = 0; p < planes; ++p)
                    rows[p] = buffers[p].data() + r * rowBytes;
                colours.Convert(rows.data(), planar, 0, static_cast<std::uint32_t>(width), target(y0 + r));
            }
        }
    } else {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const std::size_t tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(tiff));
        // A whole tile of rows must fit the tile buffer that was sized by TIFFTileSize64.
        if (tileRowBytes * tileHeight > pieceBytes)
            fail();
        for (std::uint32_t y0 = 0; y0 < static_cast<std::uint32_t>(height); y0 += tileHeight)
            for (std::uint32_t x0 = 0; x0 < static_cast<std::uint32_t>(width); x0 += tileWidth) {
                for (int p = 0; p < planes; ++p)
                    if (TIFFReadTile(tiff, buffers[p].data(), x0, y0, 0, static_cast<std::uint16_t>(p)) < 0)
                        fail();
                // Edge tiles convert only the columns inside the image; rows below the image are
                // skipped by the loop test.
                const std::uint32_t count = std::min(tileWidth, static_cast<std::uint32_t>(width) - x0);
                for (std::uint32_t r = 0; r < tileHeight && y0 + r < static_cast<std::uint32_t>(height); ++r) {
                    for (int p = 0; p < planes; ++p)
                        rows[p] = buffers[p].data() + r * tileRowBytes;
                    colours.Convert(rows.data(), planar, 0, count, target(y0 + r) + x0);
                }
            }
    }
    // Mirroring is done last, by reversing every finished row in place.
    if (flipX)
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(height); ++y)
            std::reverse(target(y), target(y) + width);
    return image;
}

} // namespace mapotvar
