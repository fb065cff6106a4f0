#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

std::uint16_t U16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t U32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(U16(bytes, at)) | static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16;
}

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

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

TDibHeader ReadHeader(std::string_view dib, const TDibOptions& options)
{
    if (dib.size() < 12)
        Fail("chybí hlavička bitmapy");
    const std::uint32_t headerSize = U32(dib, 0);
    const bool core = headerSize == 12;
    const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    const bool os2v2 = !windows && headerSize >= 16 && headerSize <= 64;
    if (!core && !windows && !os2v2)
        Fail("neznámá velikost hlavičky bitmapy (" + std::to_string(headerSize) + ")");
    if (dib.size() < headerSize)
        Fail("hlavička bitmapy je zkrácená");

    TDibHeader header;
    std::int64_t height = 0;
    int planes = 0;
    std::uint32_t colorsUsed = 0;
    if (core) {
        header.Width = U16(dib, 4);
        height = U16(dib, 6);
        planes = U16(dib, 8);
        header.BitCount = U16(dib, 10);
    } else {
        header.Width = static_cast<std::int32_t>(U32(dib, 4));
        height = static_cast<std::int32_t>(U32(dib, 8));
        planes = U16(dib, 12);
        header.BitCount = U16(dib, 14);
        if (headerSize >= 20)
            header.Compression = U32(dib, 16);
        if (headerSize >= 36)
            colorsUsed = U32(dib, 32);
    }
    if (planes != 1)
        Fail("počet rovin bitmapy není 1");
    if (header.Width <= 0 || height == 0)
        Fail("neplatné rozměry bitmapy " + std::to_string(header.Width) + " × " + std::to_string(height));
    header.TopDown = height < 0;
    header.Height = header.TopDown ? -height : height;
    if (options.Icon) {
        if (header.TopDown)
            Fail("ikona s obrácenými řádky");
        header.Height /= 2;
        if (header.Height == 0)
            Fail("neplatné rozměry ikony");
    }
    CheckPictureSize(header.Width, header.Height);

    const int bits = header.BitCount;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Fail("nepodporovaná barevná hloubka " + std::to_string(bits) + " bitů");
    const std::uint32_t c = header.Compression;
    const bool valid = c == BiRgb || (c == BiRle8 && bits == 8) || (c == BiRle4 && bits == 4) ||
                       (windows && (c == BiBitfields || c == BiAlphaBitfields) && (bits == 16 || bits == 32));
    if (!valid)
        Fail("nepodporovaná komprese bitmapy (" + std::to_string(c) + ") pro " + std::to_string(bits) + " bitů");
    if ((c == BiRle8 || c == BiRle4) && options.Icon)
        Fail("ikona s komprimovanou bitmapou není podporována");
    if ((c == BiRle8 || c == BiRle4) && header.TopDown)
        Fail("komprimovaná bitmapa nesmí mít obrácené řádky");

    std::size_t tableStart = headerSize;
    if (c == BiBitfields || c == BiAlphaBitfields) {
        // The masks sit at 40 in every Windows header; those they do not fit in follow it.
        const std::size_t maskStart = 40;
        const std::size_t maskEnd = maskStart + (c == BiAlphaBitfields ? 16 : 12);
        if (headerSize < maskEnd) {
            tableStart = maskEnd;
            if (dib.size() < tableStart)
                Fail("chybí bitové masky barev");
        }
        header.Red = TChannel::From(U32(dib, maskStart));
        header.Green = TChannel::From(U32(dib, maskStart + 4));
        header.Blue = TChannel::From(U32(dib, maskStart + 8));
        if (c == BiAlphaBitfields || headerSize >= 56)
            header.Alpha = TChannel::From(U32(dib, maskStart + 12));
    } else if (bits == 16) {
        header.Red = TChannel::From(0x7C00);
        header.Green = TChannel::From(0x03E0);
        header.Blue = TChannel::From(0x001F);
    } else if (bits == 32 || bits == 24) {
        header.Red = TChannel::From(0xFF0000);
        header.Green = TChannel::From(0xFF00);
        header.Blue = TChannel::From(0xFF);
    }

    if (bits <= 8) {
        const std::uint32_t full = 1u << bits;
        std::uint64_t declared = colorsUsed == 0 ? full : colorsUsed;
        const std::size_t entrySize = core ? 3 : 4;
        const std::size_t area = options.HeaderAreaBytes;
        if (area > tableStart && tableStart + declared * entrySize > area)
            declared = (area - tableStart) / entrySize;
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, full));
        if (declared > full && options.PixelOffset != 0) {
            // More colours than the depth can index: only the first 2^bits can
            // be used. Where the file says where its pixels are, those entries
            // are read when they lie before the pixels, as other readers do.
            if (tableStart + std::size_t(count) * entrySize > std::min(options.PixelOffset, dib.size()))
                Fail("tabulka barev přesahuje do obrazových dat nebo za konec souboru");
        } else if (tableStart + declared * entrySize > dib.size()) {
            Fail("tabulka barev přesahuje konec souboru");
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t at = tableStart + k * entrySize;
            header.Palette.push_back(qRgb(static_cast<unsigned char>(dib[at + 2]), static_cast<unsigned char>(dib[at + 1]),
                                          static_cast<unsigned char>(dib[at])));
        }
        tableStart += declared * entrySize;
    }
    header.PixelStart = options.PixelOffset != 0 ? options.PixelOffset : tableStart;
    if (header.PixelStart > dib.size())
        Fail("obrazová data začínají za koncem souboru");
    if (c == BiRle8 || c == BiRle4) // decoded with transparency, 4 bytes a pixel
        CheckPlausibleSize(header.Width, header.Height, 32, dib.size() - header.PixelStart, MaxRleBmpExpansion);
    return header;
}

std::size_t Stride(std::int64_t width, int bits) { return static_cast<std::size_t>((width * bits + 31) / 32 * 4); }

[[noreturn]] void IndexOutOfRange() { Fail("index barvy mimo tabulku barev"); }

QImage DecodeUncompressed(std::string_view dib, const TDibHeader& header, bool icon)
{
    const int width = static_cast<int>(header.Width);
    const int height = static_cast<int>(header.Height);
    const int bits = header.BitCount;
    const std::size_t stride = Stride(width, bits);
    const std::size_t lastRow = (static_cast<std::size_t>(width) * bits + 7) / 8;
    const std::string_view data = dib.substr(header.PixelStart);
    if (data.size() < stride * (height - 1) + lastRow)
        Fail("obrazová data jsou zkrácená");
    const auto row = [&](int y) {
        const int stored = header.TopDown ? y : height - 1 - y;
        return reinterpret_cast<const unsigned char*>(data.data()) + stride * stored;
    };
    const std::size_t paletteSize = header.Palette.size();

    if (bits == 1 && !icon) {
        QImage image = AllocateImage(width, height, QImage::Format_Mono);
        QList<QRgb> table(header.Palette.begin(), header.Palette.end());
        const int lastBits = width % 8;
        const unsigned char lastMask = lastBits == 0 ? 0xFF : static_cast<unsigned char>(0xFF00 >> lastBits);
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), row(y), lastRow);
            if (paletteSize < 2) {
                const unsigned char* bytes = image.constScanLine(y);
                for (std::size_t k = 0; k < lastRow; ++k)
                    if (bytes[k] & (k + 1 == lastRow ? lastMask : 0xFF))
                        IndexOutOfRange();
            }
        }
        while (table.size() < 2)
            table.push_back(qRgb(255, 255, 255)); // never used: checked above
        image.setColorTable(table);
        return image;
    }

    if (bits <= 8) {
        QImage image = AllocateImage(width, height, QImage::Format_Indexed8);
        image.setColorTable(QList<QRgb>(header.Palette.begin(), header.Palette.end()));
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (int y = 0; y < height; ++y) {
            const unsigned char* source = row(y);
            uchar* target = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int shift = 8 - bits * (x % perByte + 1);
                const unsigned index = (source[x / perByte] >> shift) & mask;
                if (index >= paletteSize)
                    IndexOutOfRange();
                target[x] = static_cast<uchar>(index);
            }
        }
        return image;
    }

    const bool alpha = header.Alpha.Mask != 0;
    QImage image = AllocateImage(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int bytesPerPixel = bits / 8;
    for (int y = 0; y < height; ++y) {
        const unsigned char* source = row(y);
        QRgb* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = source + static_cast<std::size_t>(x) * bytesPerPixel;
            std::uint32_t pixel = p[0] | p[1] << 8;
            if (bytesPerPixel >= 3)
                pixel |= static_cast<std::uint32_t>(p[2]) << 16;
            if (bytesPerPixel == 4)
                pixel |= static_cast<std::uint32_t>(p[3]) << 24;
            const int a = alpha ? header.Alpha.Value(pixel) : 255;
            target[x] = qRgba(header.Red.Value(pixel), header.Green.Value(pixel), header.Blue.Value(pixel), a);
        }
    }
    return image;
}

// Run-length coded rows; pixels that the codes skip stay transparent.
QImage DecodeRle(std::string_view dib, const TDibHeader& header)
{
    const int width = static_cast<int>(header.Width);
    const int height = static_cast<int>(header.Height);
    const bool four = header.Compression == BiRle4;
    QImage image = AllocateImage(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const std::string_view data = dib.substr(header.PixelStart);
    std::size_t at = 0;
    int x = 0, y = 0; // y counts rows from the bottom
    const auto put = [&](unsigned index) {
        if (x >= width || y >= height)
            Fail("komprimovaný běh přesahuje okraj bitmapy");
        if (index >= header.Palette.size())
            IndexOutOfRange();
        reinterpret_cast<QRgb*>(image.scanLine(height - 1 - y))[x++] = header.Palette[index];
    };
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    // A file that ends without the end-of-bitmap code keeps what was decoded.
    while (at + 2 <= data.size()) {
        const unsigned count = byte(at), value = byte(at + 1);
        at += 2;
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k)
                put(four ? (k % 2 == 0 ? value >> 4 : value & 15) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            if (++y >= height)
                break;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (at + 2 > data.size())
                break;
            x += byte(at);
            y += byte(at + 1);
            at += 2;
            if (x > width || y > height || (y == height && x > 0))
                Fail("posun v komprimované bitmapě přesahuje její okraj");
            if (y >= height)
                break;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            const std::size_t length = four ? (value + 1) / 2 : value;
            if (at + length > data.size())
                break;
            for (unsigned k = 0; k < value; ++k)
                put(four ? (k % 2 == 0 ? byte(at + k / 2) >> 4 : byte(at + k / 2) & 15) : byte(at + k));
            at += length + (length & 1);
        }
    }
    return image;
}

void ApplyIconMask(std::string_view dib, const TDibHeader& header, QImage& image)
{
    const int width = static_cast<int>(header.Width);
    const int height = static_cast<int>(header.Height);
    const std::size_t colourBytes = Stride(width, header.BitCount) * height;
    // A 32-bit icon carries its own alpha; the mask counts only when every alpha is 0.
    if (header.BitCount == 32) {
        const std::string_view pixels = dib.substr(header.PixelStart, colourBytes);
        for (std::size_t k = 3; k < pixels.size(); k += 4)
            if (pixels[k] != 0)
                return;
    }
    const std::size_t maskStride = Stride(width, 1);
    const std::string_view mask = dib.substr(std::min(dib.size(), header.PixelStart + colourBytes));
    if (mask.size() < maskStride * height)
        Fail("maska průhlednosti ikony je zkrácená");
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        Fail("pro obrázek není dost paměti");
    for (int y = 0; y < height; ++y) {
        const unsigned char* bits = reinterpret_cast<const unsigned char*>(mask.data()) + maskStride * (height - 1 - y);
        QRgb* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool transparent = bits[x / 8] & (0x80 >> (x % 8));
            target[x] = transparent ? qRgba(0, 0, 0, 0) : (target[x] | 0xFF000000u);
        }
    }
}

} // namespace

QImage DecodeDib(std::string_view dib, const TDibOptions& options)
{
    TDibHeader header = ReadHeader(dib, options);
    if (options.Icon && header.BitCount == 32) // icons keep alpha in the fourth byte
        header.Alpha = TChannel::From(0xFF000000u);
    QImage image = header.Compression == BiRle8 || header.Compression == BiRle4
                       ? DecodeRle(dib, header)
                       : DecodeUncompressed(dib, header, options.Icon);
    if (options.Icon)
        ApplyIconMask(dib, header, image);
    return image;
}

std::optional<TPlainMonoBmp> PlainMonoBmpLayout(std::string_view head, std::uint64_t fileSize)
{
    // The checks of DecodeBmp and DecodeDib, on the head of the file.
    if (head.size() < 14 + 12 || head.size() > fileSize || head[0] != 'B' || head[1] != 'M')
        return std::nullopt;
    const std::uint32_t pixelOffset = U32(head, 10);
    if (pixelOffset < 14 + 12 || pixelOffset > head.size())
        return std::nullopt;
    TDibOptions options;
    options.PixelOffset = pixelOffset - 14;
    TDibHeader header;
    try {
        header = ReadHeader(head.substr(14), options);
    } catch (const EPictureError&) {
        return std::nullopt;
    }
    if (header.BitCount != 1 || header.Compression != BiRgb || header.Palette.size() < 2)
        return std::nullopt;
    // DecodeUncompressed's test of the data's length, on the whole file.
    TPlainMonoBmp layout;
    layout.Stride = Stride(header.Width, 1);
    layout.RowBytes = (static_cast<std::size_t>(header.Width) + 7) / 8;
    layout.PixelOffset = 14 + header.PixelStart;
    if (fileSize - layout.PixelOffset < layout.Stride * static_cast<std::uint64_t>(header.Height - 1) + layout.RowBytes)
        return std::nullopt;
    layout.Width = static_cast<int>(header.Width);
    layout.Height = static_cast<int>(header.Height);
    layout.TopDown = header.TopDown;
    layout.Colours = QList<QRgb>(header.Palette.begin(), header.Palette.end());
    return layout;
}

QImage DecodeBmp(std::string_view bytes)
{
    if (bytes.size() < 14 + 12)
        Fail(bytes.size() < 14 ? "soubor je příliš krátký" : "chybí hlavička bitmapy");
    if (bytes[0] != 'B' || bytes[1] != 'M')
        Fail("soubor nezačíná značkou BM, nejde o bitmapu BMP");
    const std::uint32_t pixelOffset = U32(bytes, 10);
    if (pixelOffset < 14 + 12 || pixelOffset > bytes.size())
        Fail("obrazová data začínají mimo soubor");
    TDibOptions options;
    options.PixelOffset = pixelOffset - 14;
    return DecodeDib(bytes.substr(14), options);
}

} // namespace mapotvar
