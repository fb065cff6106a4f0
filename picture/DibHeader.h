#pragma once

// The header of a device-independent bitmap, as BMP files, icons and
// metafiles hold it: what the decoder of its rows and the loader's reading
// of plain 1-bit files in place both start from.
#include <QImage>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "picture/PictureDecoders.h"

namespace mapotvar::bmp {

inline std::uint16_t U16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t U32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(U16(bytes, at)) | static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16;
}

[[noreturn]] inline void Fail(const std::string& reason) { throw EPictureError(reason); }

// One colour channel of a packed pixel, scaled to 0..255.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint32_t Max = 0;

    static TChannel From(std::uint32_t mask)
    {
        TChannel channel;
        channel.Mask = mask;
        if (mask == 0)
            return channel;
        channel.Shift = std::countr_zero(mask);
        const std::uint32_t bits = mask >> channel.Shift;
        if ((bits & (bits + 1)) != 0)
            Fail("bitové masky barev nejsou souvislé");
        channel.Max = bits;
        return channel;
    }

    int Value(std::uint32_t pixel) const
    {
        if (Max == 0)
            return 0;
        const std::uint64_t v = (pixel & Mask) >> Shift;
        return static_cast<int>((v * 255 + Max / 2) / Max);
    }
};

struct TDibHeader {
    std::int64_t Width = 0;
    std::int64_t Height = 0; // rows of the picture (an icon's colour image only)
    bool TopDown = false;
    int BitCount = 0;
    std::uint32_t Compression = 0;
    std::vector<QRgb> Palette;
    TChannel Red, Green, Blue, Alpha;
    std::size_t PixelStart = 0; // within the DIB
};

enum : std::uint32_t { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3, BiAlphaBitfields = 6 };

TDibHeader ReadHeader(std::string_view dib, const TDibOptions& options);

// Bytes a stored row takes: rows are padded to 4 bytes.
inline std::size_t Stride(std::int64_t width, int bits) { return static_cast<std::size_t>((width * bits + 31) / 32 * 4); }

} // namespace mapotvar::bmp
