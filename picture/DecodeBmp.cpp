/*
 * Decodes BMP pixel data into a QImage, from a whole BMP file or a bare DIB such as an icon
 * carries. DecodeBmp checks the 14-byte file header and passes the rest to DecodeDib, which reads
 * the DIB header, decodes run-length coded or uncompressed rows and, for icons, then applies the
 * AND mask. Uncompressed 1-bit pictures become Format_Mono, others up to 8 bits Format_Indexed8,
 * deeper ones RGB32 or ARGB32 through the header's channel masks; colour indexes are checked
 * against the palette.
 */
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "picture/DibHeader.h"
#include "picture/PictureDecoders.h"

namespace mapotvar {

using namespace bmp;

namespace {

[[noreturn]] void IndexOutOfRange() { Fail("index barvy mimo tabulku barev"); }

QImage DecodeUncompressed(std::string_view dib, const TDibHeader& header, bool icon)
{
    const int width = static_cast<int>(header.Width);
    const int height = static_cast<int>(header.Height);
    const int bits = header.BitCount;
    const std::size_t stride = Stride(width, bits);
    const std::size_t lastRow = (static_cast<std::size_t>(width) * bits + 7) / 8;
    const std::string_view data = dib.substr(header.PixelStart);
    // The last row need not carry its padding: width 10 at 1 bit gives lastRow (10 + 7) / 8 = 2
    // bytes, so only the rows before it are counted at the full stride.
    if (data.size() < stride * (height - 1) + lastRow)
        Fail("obrazová data jsou zkrácená");
    const auto row = [&](int y) {
        // Rows are stored bottom first unless the header says top-down; y here is always counted
        // from the top.
        const int stored = header.TopDown ? y : height - 1 - y;
        return reinterpret_cast<const unsigned char*>(data.data()) + stride * stored;
    };
    const std::size_t paletteSize = header.Palette.size();

    // Whole bytes go straight into Format_Mono, whose most-significant-first bit order and 0/1
    // indexes match the BMP's; icons take the Indexed8 path instead.
    if (bits == 1 && !icon) {
        QImage image = AllocateImage(width, height, QImage::Format_Mono);
        QList<QRgb> table(header.Palette.begin(), header.Palette.end());
        const int lastBits = width % 8;
        const unsigned char lastMask = lastBits == 0 ? 0xFF : static_cast<unsigned char>(0xFF00 >> lastBits);
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), row(y), lastRow);
            // With fewer than two palette entries a set bit inside the width would ask for colour
            // 1, so it fails; lastMask ignores the bits past the width, so in a row 10 pixels wide
            // only the top two bits of the last byte count.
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
        // Pixels sit most significant first: at 4 bits, pixel x = 3 is in byte 3 / 2 = 1 with
        // shift 8 - 4 * (3 % 2 + 1) = 0, the low nibble.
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
            // The pixel's bytes are read little-endian into one word, which the channel masks then
            // take apart; a 16-bit pixel uses only its first two bytes.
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
        // x reaches width only after a run fills a row; another pixel there, or one past the last
        // row, fails rather than wrapping.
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
        // An encoded run: count pixels of one index, or for RLE4 the two nibbles of value taken in
        // turn, high first.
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
            // A delta may stop exactly at the right edge, or on the row past the top only at x 0,
            // which then ends the picture.
            if (x > width || y > height || (y == height && x > 0))
                Fail("posun v komprimované bitmapě přesahuje její okraj");
            if (y >= height)
                break;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            // RLE4 packs two indexes a byte, so 5 pixels take 3 bytes, padded to 4 by the step
            // below.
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
    // The mask starts where the colour rows end; the clamp makes short data give an empty view, so
    // the check below fails instead of substr throwing out_of_range.
    const std::string_view mask = dib.substr(std::min(dib.size(), header.PixelStart + colourBytes));
    if (mask.size() < maskStride * height)
        Fail("maska průhlednosti ikony je zkrácená");
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        Fail("pro obrázek není dost paměti");
    for (int y = 0; y < height; ++y) {
        // Mask rows are always taken bottom first, whatever the colour rows' order.
        const unsigned char* bits = reinterpret_cast<const unsigned char*>(mask.data()) + maskStride * (height - 1 - y);
        QRgb* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool transparent = bits[x / 8] & (0x80 >> (x % 8));
            // A set mask bit clears the pixel to transparent black; a clear bit keeps its colour
            // and forces it opaque.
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

QImage DecodeBmp(std::string_view bytes)
{
    // 14 bytes of file header and at least 12 of the smallest DIB header.
    if (bytes.size() < 14 + 12)
        Fail(bytes.size() < 14 ? "soubor je příliš krátký" : "chybí hlavička bitmapy");
    if (bytes[0] != 'B' || bytes[1] != 'M')
        Fail("soubor nezačíná značkou BM, nejde o bitmapu BMP");
    const std::uint32_t pixelOffset = U32(bytes, 10);
    if (pixelOffset < 14 + 12 || pixelOffset > bytes.size())
        Fail("obrazová data začínají mimo soubor");
    TDibOptions options;
    // The offset is made relative to the DIB: a 62 from WriteBmp becomes 48, past the 40-byte info
    // header and the two-entry palette.
    options.PixelOffset = pixelOffset - 14;
    return DecodeDib(bytes.substr(14), options);
}

} // namespace mapotvar
