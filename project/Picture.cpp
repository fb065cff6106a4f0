/*
 * Wraps decoded images in TPicture, which keeps a one-bit mask of pure-black pixels beside the
 * image, and picks a decoder from the file extension. LoadPicture reads the whole file and passes
 * the bytes to the decoder. The TPicture constructor normalises the result with NativeFormat and
 * fills BlackMask using the builder that matches that format. Mask rows are MaskStride bytes long,
 * with bit 7 of each byte holding the leftmost pixel. Errors reach the caller as EPictureError
 * naming the file.
 */
#include "project/Picture.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <new>

#include "project/AtomicFile.h"
#include "project/PictureDecoders.h"

namespace mapotvar {

void CheckPictureSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        throw EPictureError("neplatné rozměry obrázku " + std::to_string(width) + " × " + std::to_string(height));
    // Each side is tested alone before the product is formed, so a single huge side is rejected by
    // short-circuiting without multiplying.
    if (width > MaxPicturePixels || height > MaxPicturePixels || width * height > MaxPicturePixels)
        throw EPictureError("obrázek " + std::to_string(width) + " × " + std::to_string(height) +
                            " bodů je příliš velký (nejvýše " + std::to_string(MaxPicturePixels) + " bodů)");
}

QImage AllocateImage(int width, int height, QImage::Format format)
{
    CheckPictureSize(width, height);
    QImage image(width, height, format);
    // QImage signals a failed allocation with a null image; this turns that into an error.
    if (image.isNull())
        throw EPictureError("pro obrázek " + std::to_string(width) + " × " + std::to_string(height) +
                            " bodů není dost paměti");
    return image;
}

namespace {

// Black means alpha 255 and all colour channels 0, so semi-transparent black does not count.
bool IsPureBlack(QRgb colour) { return (colour & 0xFFFFFFFFu) == 0xFF000000u; }

// Indexed pictures: a table of which indexes are black, then one lookup per pixel.
void MaskFromIndexed(const QImage& image, std::vector<std::uint8_t>& mask, std::size_t stride)
{
    const QList<QRgb> table = image.colorTable();
    bool black[256] = {};
    // Indexes beyond the colour table stay false, so pixels using them never count as black.
    for (qsizetype k = 0; k < table.size() && k < 256; ++k)
        black[k] = IsPureBlack(table[k]);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* source = image.constScanLine(y);
        std::uint8_t* target = mask.data() + stride * y;
        for (int x = 0; x < image.width(); ++x)
            if (black[source[x]])
                target[x >> 3] |= 0x80 >> (x & 7);
    }
}

// Format_Mono uses the same bit order as the mask, so whole bytes are combined. Where index 0 is
// black the bits are inverted, where index 1 is black they are taken as they are, and if both are
// black every bit is set.
void MaskFromMono(const QImage& image, std::vector<std::uint8_t>& mask, std::size_t stride)
{
    const QList<QRgb> table = image.colorTable();
    const bool black0 = !table.isEmpty() && IsPureBlack(table[0]);
    const bool black1 = table.size() > 1 && IsPureBlack(table[1]);
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width()) + 7) / 8;
    const int tail = image.width() % 8;
    const std::uint8_t lastMask = tail == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00 >> tail);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* source = image.constScanLine(y);
        std::uint8_t* target = mask.data() + stride * y;
        for (std::size_t k = 0; k < rowBytes; ++k)
            target[k] = static_cast<std::uint8_t>((black0 ? ~source[k] : 0) | (black1 ? source[k] : 0));
        // Clears padding bits past the width so that BlackCount counts only real pixels. For
        // example, width 10 gives a tail of 2 and lastMask 0xC0.
        target[rowBytes - 1] &= lastMask;
    }
}

void MaskFromColours(const QImage& image, std::vector<std::uint8_t>& mask, std::size_t stride)
{
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* target = mask.data() + stride * y;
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
            // The alpha byte of RGB32 is forced to 255 before the comparison, so only the colour
            // decides.
            const bool opaque = image.format() == QImage::Format_RGB32;
            for (int x = 0; x < image.width(); ++x)
                if (IsPureBlack(opaque ? (pixels[x] | 0xFF000000u) : pixels[x]))
                    target[x >> 3] |= 0x80 >> (x & 7);
        }
        }
    }
}

QImage::Format NativeFormat(QImage::Format format)
{
    // Keeps the formats the mask builders read directly. MonoLSB becomes Mono because its bits are
    // in reverse order, and anything else becomes ARGB32, which falls to MaskFromColours' default
    // branch.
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
    // Rows padded to 32 bits so that the mask can double as a 1-bit QImage.
    MaskStride = (static_cast<std::size_t>(Width) + 31) / 32 * 4;
    try {
        // A failed allocation of a large mask is reported as a picture error instead of escaping
        // as bad_alloc.
        BlackMask.assign(MaskStride * static_cast<std::size_t>(Height), 0);
    } catch (const std::bad_alloc&) {
        throw EPictureError("pro obrázek není dost paměti");
    }
    if (format == QImage::Format_Mono)
        MaskFromMono(decoded, BlackMask, MaskStride);
    else if (format == QImage::Format_Indexed8)
        MaskFromIndexed(decoded, BlackMask, MaskStride);
    else
        MaskFromColours(decoded, BlackMask, MaskStride);

    // A black-and-white scan is the mask itself: let the preview draw it
    // instead of keeping a second copy of a large sheet.
    const QList<QRgb> table = decoded.colorTable();
    // The mask equals the image only when one entry is pure black and the other white. In that
    // case Image wraps BlackMask's memory without copying it, so BlackMask must not be resized or
    // freed while Image is in use. Index 1 is black in the new table, matching a set mask bit.
    const bool blackAndWhite = format == QImage::Format_Mono && table.size() == 2 &&
                               ((IsPureBlack(table[0]) && table[1] == qRgb(255, 255, 255)) ||
                                (IsPureBlack(table[1]) && table[0] == qRgb(255, 255, 255)));
    if (blackAndWhite) {
        Image = QImage(BlackMask.data(), Width, Height, static_cast<qsizetype>(MaskStride), QImage::Format_Mono);
        Image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    } else {
        Image = std::move(decoded);
    }
}

QRgb TPicture::PixelColour(std::int64_t column, std::int64_t row) const
{
    // Positions outside the picture read as white page.
    if (column < 0 || row < 0 || column >= Width || row >= Height)
        return qRgb(255, 255, 255);
    const QRgb colour = Image.pixel(static_cast<int>(column), static_cast<int>(row));
    // Transparent pixels show the white page under them.
    return qAlpha(colour) == 255 ? colour : qRgb(255, 255, 255);
}

std::int64_t TPicture::BlackCount() const
{
    std::int64_t count = 0;
    // Padding bits are always zero, so the count is exactly the number of black pixels.
    for (std::uint8_t byte : BlackMask)
        count += std::popcount(byte);
    return count;
}

std::string PictureExtension(const std::string& fileName)
{
    // Takes the text after the last dot of the file name alone, lowercased in ASCII. For example,
    // "Map.JPG" gives "jpg", and a name without a dot gives an empty string.
    const std::string name = std::filesystem::path(fileName).filename().string();
    const auto point = name.rfind('.');
    if (point == std::string::npos)
        return {};
    std::string extension = name.substr(point + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

TPicture LoadPicture(const std::string& fileName)
{
    using TDecoder = QImage (*)(std::string_view);
    static const std::pair<const char*, TDecoder> decoders[] = {
        {"bmp", DecodeBmp}, {"ico", DecodeIco},   {"wmf", DecodeWmf}, {"emf", DecodeEmf},
        {"jpg", DecodeJpeg}, {"jpeg", DecodeJpeg}, {"gif", DecodeGif},
    };
    const std::string extension = PictureExtension(fileName);
    const auto found = std::find_if(std::begin(decoders), std::end(decoders),
                                    [&](const auto& entry) { return extension == entry.first; });
    if (found == std::end(decoders))
        throw EPictureError("Obrázek " + fileName + " nelze načíst: neznámý typ souboru \"" + extension +
                            "\" (známé: bmp, ico, wmf, emf, jpg, jpeg, gif)");
    try {
        const std::string bytes = ReadWholeFile(fileName);
        // An empty file is rejected before any decoder sees it.
        if (bytes.empty())
            throw EPictureError("soubor je prázdný");
        return TPicture(found->second(bytes));
    } catch (const EPictureError& error) {
        throw EPictureError("Obrázek " + fileName + " nelze načíst: " + error.what());
    } catch (const EFileError& error) {
        throw EPictureError(error.what());
    }
}

} // namespace mapotvar
