#pragma once

// Integer samples of 1 to 16 bits as colours: grey (either way round),
// palette, RGB and CMYK, packed in a row or one plane a sample, with an
// optional alpha sample. libtiff decodes the strips and tiles; this turns
// what it gives into A R G B words, for the depths its RGBA reader refuses
// as well as the rest, so that every depth follows one rule:
//
// An n-bit sample v counts as its 8-bit colour round(v * 255 / (2^n - 1))
// (no value falls on a half, 2^n - 1 being odd). For 16 bits that is
// libpng's reduction, so black means v <= 128; for 3, 5, 6, 7, 10, 12 or 14
// bits a sample is black only where that colour is 0.

#include <QImage>
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mapotvar {

// The 8-bit colour of an n-bit sample, by the rule above.
constexpr std::uint8_t ScaledSample(std::uint32_t value, int bits)
{
    const std::uint32_t top = (std::uint32_t(1) << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

// A palette entry, 16 bits by TIFF; a map whose every value is below 256 was
// written as 8-bit, and is read so (as libtiff's RGBA reader does).
constexpr std::uint8_t PaletteColour(std::uint16_t value, bool eightBitMap)
{
    return eightBitMap ? static_cast<std::uint8_t>(value) : ScaledSample(value, 16);
}

enum class TColourModel { MinIsBlack, MinIsWhite, Palette, Rgb, Cmyk };

class TSampleColours {
public:
    // samples a pixel (colour and extra), the index of the alpha sample or -1,
    // and whether the colours are premultiplied by it; palette: the map's
    // 2^bits entries of each of red, green, blue.
    TSampleColours(TColourModel model, int bits, int samples, int alpha, bool associated, const std::uint16_t* red = nullptr,
                   const std::uint16_t* green = nullptr, const std::uint16_t* blue = nullptr);

    // The colours of pixels [0, count) of a row, from pixel first on: planes
    // holds one row of every sample (planar), or planes[0] one row of whole
    // pixels. 16-bit samples are in the machine's order (libtiff swaps them),
    // other depths a stream of bits, most significant first.
    void Convert(const std::uint8_t* const* planes, bool planar, std::uint32_t first, std::uint32_t count,
                 std::uint32_t* out) const;

private:
    std::uint32_t Sample(const std::uint8_t* bytes, std::uint64_t index) const;

    TColourModel Model;
    int Bits, Samples, Alpha;
    bool Associated;
    std::vector<std::uint8_t> Scale;    // 8-bit colour of each value
    std::vector<std::uint32_t> Palette; // R G B of each index, alpha bits clear
};

// The colour model of a TIFF's samples that this reads, or nullopt for those
// left to libtiff's RGBA reader (YCbCr, CIE L*a*b*, LogLuv and the like).
std::optional<TColourModel> TiffSampleModel(TIFF* tiff, std::uint16_t photometric, int colourSamples);

// The picture of such a TIFF, strip by strip or tile by tile (one buffer a
// plane, within the memory check; the tiles' sizes already judged), the
// file's orientation undone as libtiff's RGBA reader undoes it (flips only: a
// turned picture stays turned). fail() throws; it is called where libtiff
// cannot give a strip or tile whole.
QImage ReadTiffSamples(TIFF* tiff, int width, int height, TColourModel model, int bits, int samples, std::uint16_t orientation,
                       const std::function<void()>& fail);

} // namespace mapotvar
