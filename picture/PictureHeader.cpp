/*
 * Reads the width, height and mono flag that a picture file's header claims, choosing a parser by
 * the file's extension. TIFF goes through libtiff opened on the file name. The other formats are
 * parsed from at most the first 64 KiB read into a string. Each parser returns nullopt when the
 * signature does not match or the header is too short. Little and Big assemble unsigned values of
 * one to four bytes from that string, so callers must check its size first.
 */
#include "picture/PictureHeader.h"

#include <cstdarg>
#include <fstream>
#include <memory>
#include <tiffio.h>

#include "picture/Picture.h"
#include "picture/StreamDecoders.h"

namespace mapotvar {

namespace {

// Least significant byte first: bytes 0x34, 0x12 give 0x1234; Big reads the same bytes as 0x3412.
std::uint32_t Little(const std::string& b, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = value << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(k)]);
    return value;
}

std::uint32_t Big(const std::string& b, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int k = 0; k < bytes; ++k)
        value = value << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(k)]);
    return value;
}

std::optional<TPictureHeaderSize> BmpSize(const std::string& head)
{
    // 30 bytes cover the 14-byte file header and the info header up to its bit count at offset 28.
    if (head.size() < 30 || head.compare(0, 2, "BM") != 0)
        return std::nullopt;
    // An info header of 12 bytes is the OS/2 layout: 16-bit width at 18, height at 20, bit count
    // at 24.
    if (Little(head, 14, 4) == 12) // OS/2 1.x: 16-bit sizes
        return TPictureHeaderSize{Little(head, 18, 2), Little(head, 20, 2), Little(head, 24, 2) == 1};
    // A negative height marks a top-down BMP. Negating in 64 bits keeps INT32_MIN from
    // overflowing. Mono means one bit per pixel.
    const auto height = static_cast<std::int32_t>(Little(head, 22, 4));
    return TPictureHeaderSize{static_cast<std::int32_t>(Little(head, 18, 4)), height < 0 ? -std::int64_t(height) : height,
                              Little(head, 28, 2) == 1};
}

// Segments up to the first start of frame (any SOFn but DHT, JPG, DAC).
std::optional<TPictureHeaderSize> JpegSize(const std::string& head)
{
    // Little at 0 equal to 0xD8FF means the file starts with bytes FF D8.
    if (head.size() < 4 || Little(head, 0, 2) != 0xD8FF)
        return std::nullopt;
    // at + 9 bytes must be in head so that the width field of a start-of-frame segment can be
    // read. A start of frame beyond 64 KiB gives nullopt.
    for (std::size_t at = 2; at + 9 <= head.size();) {
        if (static_cast<std::uint8_t>(head[at]) != 0xFF)
            return std::nullopt;
        const auto marker = static_cast<std::uint8_t>(head[at + 1]);
        // A run of 0xFF fill bytes is stepped over one byte at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return TPictureHeaderSize{Big(head, at + 7, 2), Big(head, at + 5, 2), false};
        // Any other segment is skipped by its two-byte length, which counts itself but not the
        // marker.
        at += 2 + Big(head, at + 2, 2);
    }
    return std::nullopt;
}

// IHDR is the first chunk, right after the 8-byte signature: its length,
// type, width, height, bit depth and colour type end 26 bytes in.
std::optional<TPictureHeaderSize> PngSize(const std::string& head)
{
    // 26 bytes reach through the colour type byte at 25; width lies at 16 and height at 20, both
    // big-endian.
    if (head.size() < 26 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    const std::uint32_t depth = Big(head, 24, 1), colourType = Big(head, 25, 1);
    // As the decoder has it: 1-bit grey and palette pictures go into the mask.
    return TPictureHeaderSize{Big(head, 16, 4), Big(head, 20, 4), depth == 1 && (colourType == 0 || colourType == 3)};
}

// Returning nonzero marks libtiff's message as handled, so nothing is printed.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

std::optional<TPictureHeaderSize> TiffSize(const std::string& fileName)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return std::nullopt;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, TiffMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    // Mode "rm" opens for reading with memory mapping turned off.
    const std::unique_ptr<TIFF, TTiffClose> tiff(TIFFOpenExt(fileName.c_str(), "rm", options));
    TIFFOpenOptionsFree(options);
    std::uint32_t width = 0, height = 0;
    if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    // Photometric is read without defaulting, so a file lacking the tag keeps MinIsBlack.
    std::uint16_t bits = 1, samples = 1, orientation = ORIENTATION_TOPLEFT, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    // As the decoder has it: what goes into the mask.
    const bool mono = samples == 1 && bits == 1 &&
                      (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_PALETTE) &&
                      (orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_BOTLEFT);
    return TPictureHeaderSize{width, height, mono};
}

} // namespace

std::optional<TPictureHeaderSize> PictureHeaderSize(const std::string& fileName)
{
    const std::string extension = PictureExtension(fileName);
    if (extension == "tif" || extension == "tiff")
        return TiffSize(fileName);
    // A file that cannot be opened reads nothing, head ends up empty, and every parser returns
    // nullopt.
    std::ifstream file(fileName, std::ios::binary);
    std::string head(65536, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    if (extension == "bmp")
        return BmpSize(head);
    if (extension == "png")
        return PngSize(head);
    // The GIF logical screen width is at 6 and height at 8; a GIF is never reported as mono.
    if (extension == "gif" && head.size() >= 10 && head.compare(0, 4, "GIF8") == 0)
        return TPictureHeaderSize{Little(head, 6, 2), Little(head, 8, 2), false};
    if (extension == "jpg" || extension == "jpeg")
        return JpegSize(head);
    return std::nullopt;
}

} // namespace mapotvar
