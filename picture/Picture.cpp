/*
 * Builds a TPicture from a decoded QImage. It first narrows the format to one of six handled ones,
 * then makes a packed 1-bit mask of the pure-black pixels. A 1-bit image is turned into the mask
 * in place; any other image fills a fresh zeroed mask from its indexes or colours. MaskBits and
 * MaskStride cache the mask's bytes for IsBlack and BlackCount, so every constructor and
 * assignment calls PointAtMask after BlackMask changes, on both sides of a move.
 */
#include "picture/Picture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

// All 32 bits are compared, so only alpha 255 with zero red, green and blue counts: 0xFF000000 is
// black, 0xFE000000 is not.
bool IsPureBlack(QRgb colour) { return (colour & 0xFFFFFFFFu) == 0xFF000000u; }

using TMaskRow = uchar*;

// Indexed pictures: a table of which indexes are black, then one lookup per pixel.
void MaskFromIndexed(const QImage& image, QImage& mask)
{
    const QList<QRgb> table = image.colorTable();
    // Entries past the table's end stay false, so a pixel whose index has no colour counts as not
    // black.
    bool black[256] = {};
    for (qsizetype k = 0; k < table.size() && k < 256; ++k)
        black[k] = IsPureBlack(table[k]);
    // Only set bits are ORed in, so the mask must arrive zeroed; bit x sits in byte x >> 3 at 0x80
    // >> (x & 7), most significant first (x = 10: byte 1, bit 0x20).
    for (int y = 0; y < image.height(); ++y) {
        const uchar* source = image.constScanLine(y);
        TMaskRow target = mask.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (black[source[x]])
                target[x >> 3] |= 0x80 >> (x & 7);
    }
}

// Handles the four non-indexed formats NativeFormat can leave besides Mono: Grayscale8, RGB888,
// RGB32 and ARGB32.
void MaskFromColours(const QImage& image, QImage& mask)
{
    for (int y = 0; y < image.height(); ++y) {
        TMaskRow target = mask.scanLine(y);
        const uchar* line = image.constScanLine(y);
        switch (image.format()) {
        case QImage::Format_Grayscale8:
            for (int x = 0; x < image.width(); ++x)
                if (line[x] == 0)
                    target[x >> 3] |= 0x80 >> (x & 7);
            break;
        case QImage::Format_RGB888:
            for (int x = 0; x < image.width(); ++x)
                if ((line[3 * x] | line[3 * x + 1] | line[3 * x + 2]) == 0)
                    target[x >> 3] |= 0x80 >> (x & 7);
            break;
        default: { // RGB32 and ARGB32
            const QRgb* pixels = reinterpret_cast<const QRgb*>(line);
            // RGB32's alpha byte is forced to 0xFF, so it is judged by colour alone, while an
            // ARGB32 black that is not fully opaque is not black.
            const bool opaque = image.format() == QImage::Format_RGB32;
            for (int x = 0; x < image.width(); ++x)
                if (IsPureBlack(opaque ? (pixels[x] | 0xFF000000u) : pixels[x]))
                    target[x >> 3] |= 0x80 >> (x & 7);
        }
        }
    }
}

// A 1-bit picture becomes its own mask: bits flipped in place where index 0
// is the black one, padding bits cleared.
void MonoToMask(QImage& image)
{
    // Four cases by which of the two table entries is pure black: both sets every bit, only index
    // 0 inverts the bits, only index 1 keeps them, neither clears them. An empty table counts as
    // neither.
    const QList<QRgb> table = image.colorTable();
    const bool black0 = !table.isEmpty() && IsPureBlack(table[0]);
    const bool black1 = table.size() > 1 && IsPureBlack(table[1]);
    // Bytes holding real pixels, for width 13 two; the rest of bytesPerLine is padding.
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width()) + 7) / 8;
    const std::size_t lineBytes = static_cast<std::size_t>(image.bytesPerLine());
    const int tail = image.width() % 8;
    // Keeps only the real pixels of the last byte: width 13 gives tail 5 and 0xFF00 >> 5 = 0x7F8,
    // cast to 0xF8.
    const uchar lastMask = tail == 0 ? 0xFF : static_cast<uchar>(0xFF00 >> tail);
    uchar* const bits = image.bits();
    for (int y = 0; y < image.height(); ++y) {
        uchar* const row = bits + static_cast<std::size_t>(y) * lineBytes;
        if (black0 && black1)
            std::fill(row, row + rowBytes, uchar(0xFF));
        else if (black0)
            std::transform(row, row + rowBytes, row, [](uchar byte) { return static_cast<uchar>(~byte); });
        else if (!black1)
            std::fill(row, row + rowBytes, uchar(0));
        // The constructor refuses null images, so rowBytes is at least 1 here. Padding bits and
        // bytes are cleared because BlackCount counts every byte of every stride.
        row[rowBytes - 1] &= lastMask;
        std::fill(row + rowBytes, row + lineBytes, 0);
    }
    // Set bits are now the black ones, so the table becomes white, black to match how IsBlack
    // reads them.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
}

// MonoLSB is turned into Mono because the mask code reads the most significant bit first; any
// other unhandled format becomes ARGB32, which keeps transparency.
QImage::Format NativeFormat(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return format;
    case QImage::Format_MonoLSB:
        return QImage::Format_Mono;
    default:
        return QImage::Format_ARGB32;
    }
}

} // namespace

// Throws EPictureError on an empty image; a conversion that comes back null is treated as out of
// memory.
TPicture::TPicture(QImage decoded)
{
    if (decoded.isNull())
        throw EPictureError("obrázek je prázdný");
    const QImage::Format format = NativeFormat(decoded.format());
    if (format != decoded.format()) {
        decoded = decoded.convertToFormat(format);
        if (decoded.isNull())
            throw EPictureError("pro obrázek není dost paměti");
    }
    Width = decoded.width();
    Height = decoded.height();

    const QList<QRgb> table = decoded.colorTable();
    const QRgb white = qRgb(255, 255, 255);
    // Only an exact pure black and white pair, in either order, makes the scan its own mask. A
    // table of black, white has its bits inverted and is given the table white, black, so the
    // preview still looks the same.
    const bool blackAndWhite = format == QImage::Format_Mono && table.size() == 2 &&
                               ((IsPureBlack(table[0]) && table[1] == white) || (IsPureBlack(table[1]) && table[0] == white));
    if (blackAndWhite) {
        // A black-and-white scan is its own mask; the preview draws the same image.
        MonoToMask(decoded);
        // Shares the already rewritten data with Image, so the sheet is held once.
        BlackMask = decoded;
        Image = std::move(decoded);
    } else if (format == QImage::Format_Mono) {
        // Coloured two-entry palette: the preview keeps its colours, the mask is a flipped copy.
        BlackMask = decoded.copy();
        if (BlackMask.isNull())
            throw EPictureError("pro obrázek není dost paměti");
        MonoToMask(BlackMask);
        Image = std::move(decoded);
    } else {
        // AllocateImage applies the mask size rules and the memory check, and throws on failure.
        BlackMask = AllocateImage(Width, Height, QImage::Format_Mono);
        BlackMask.setColorTable({white, qRgb(0, 0, 0)});
        // Needed because MaskFromIndexed and MaskFromColours only set bits, and BlackCount counts
        // the padding too.
        std::memset(BlackMask.bits(), 0, static_cast<std::size_t>(BlackMask.sizeInBytes())); // padding too
        if (format == QImage::Format_Indexed8)
            MaskFromIndexed(decoded, BlackMask);
        else
            MaskFromColours(decoded, BlackMask);
        Image = std::move(decoded);
    }
    PointAtMask();
}

// A null mask gives a null pointer and stride 0, so BlackCount returns 0. IsBlack on such a
// picture never reaches the pointer, because its Width and Height are 0.
void TPicture::PointAtMask()
{
    MaskBits = BlackMask.isNull() ? nullptr : BlackMask.constBits();
    MaskStride = BlackMask.isNull() ? 0 : static_cast<std::size_t>(BlackMask.bytesPerLine());
}

// The QImage copies share their pixels with other; the pointer is recomputed from this object's
// own BlackMask.
TPicture::TPicture(const TPicture& other)
    : Width(other.Width), Height(other.Height), Image(other.Image), BlackMask(other.BlackMask)
{
    PointAtMask();
}

// The moved-from side gets zero size, and its pointer is recomputed from its moved-out mask.
TPicture::TPicture(TPicture&& other) noexcept
    : Width(std::exchange(other.Width, 0)), Height(std::exchange(other.Height, 0)), Image(std::move(other.Image)),
      BlackMask(std::move(other.BlackMask))
{
    PointAtMask();
    other.PointAtMask();
}

TPicture& TPicture::operator=(const TPicture& other)
{
    if (this != &other) {
        Width = other.Width, Height = other.Height;
        Image = other.Image, BlackMask = other.BlackMask;
        PointAtMask();
    }
    return *this;
}

TPicture& TPicture::operator=(TPicture&& other) noexcept
{
    if (this != &other) {
        Width = std::exchange(other.Width, 0), Height = std::exchange(other.Height, 0);
        Image = std::move(other.Image), BlackMask = std::move(other.BlackMask);
        PointAtMask();
        other.PointAtMask();
    }
    return *this;
}

// Coordinates outside the picture give white.
QRgb TPicture::PixelColour(std::int64_t column, std::int64_t row) const
{
    if (column < 0 || row < 0 || column >= Width || row >= Height)
        return qRgb(255, 255, 255);
    const QRgb colour = Image.pixel(static_cast<int>(column), static_cast<int>(row));
    // Transparent pixels show the white page under them.
    return qAlpha(colour) == 255 ? colour : qRgb(255, 255, 255);
}

// Popcounts whole strides of Height rows; this counts only pixels because every constructor path
// leaves padding bits zero.
std::int64_t TPicture::BlackCount() const
{
    std::int64_t count = 0;
    const std::size_t size = MaskStride * static_cast<std::size_t>(Height);
    for (std::size_t k = 0; k < size; ++k)
        count += std::popcount(MaskBits[k]);
    return count;
}

} // namespace mapotvar
