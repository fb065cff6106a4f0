#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/StreamDecoders.h"
#include "picture/TiffSamples.h"

namespace mapotvar {

namespace {

// What libtiff reads through, and what it had to say: its messages become
// ours, never lines on stderr.
struct TTiffContext {
    TByteSource* Source = nullptr;
    std::uint64_t Position = 0;
    std::string Error;     // libtiff's first error
    std::string ReadError; // a read failure of the file itself
    bool Loop = false;     // the chain of pages comes back to a page already seen
};

TTiffContext& Context(thandle_t handle) { return *static_cast<TTiffContext*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    TTiffContext& context = Context(handle);
    if (size < 0)
        return -1;
    try {
        const std::size_t got = context.Source->ReadAt(buffer, static_cast<std::size_t>(size), context.Position);
        context.Position += got;
        return static_cast<tmsize_t>(got);
    } catch (const EPictureError& error) {
        context.ReadError = error.what();
        return -1;
    }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    TTiffContext& context = Context(handle);
    const std::uint64_t base = whence == SEEK_CUR ? context.Position : whence == SEEK_END ? context.Source->Size() : 0;
    context.Position = base + offset;
    return context.Position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return Context(handle).Source->Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorHandler(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    auto& context = *static_cast<TTiffContext*>(user);
    if (context.Error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        context.Error = text;
    }
    return 1;
}

// libtiff only warns of a chain of pages that loops, and then reads on.
int WarningHandler(TIFF*, void* user, const char* module, const char*, va_list)
{
    auto& context = *static_cast<TTiffContext*>(user);
    if (module != nullptr && (std::strcmp(module, "_TIFFCheckDirNumberAndOffset") == 0 || std::strcmp(module, "TIFFAdvanceDirectory") == 0))
        context.Loop = true;
    return 1;
}

[[noreturn]] void Fail(const TTiffContext& context, const std::string& what)
{
    if (!context.ReadError.empty())
        throw EPictureError(context.ReadError);
    throw EPictureError(what + (context.Error.empty() ? "" : " (libtiff: " + context.Error + ")"));
}

struct TTiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

std::unique_ptr<TIFF, TTiffClose> OpenTiff(TTiffContext& context)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        throw EPictureError("pro obrázek není dost paměti");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, TiffMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, &context);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, &context);
    std::unique_ptr<TIFF, TTiffClose> tiff(TIFFClientOpenExt("TIFF", "rm", &context, ReadProc, WriteProc, SeekProc, CloseProc,
                                                             SizeProc, MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
    if (!tiff)
        Fail(context, "soubor není obrázek TIFF nebo je poškozený");
    return tiff;
}

// Which of the two indexes of a 1-bit picture are pure black, by the colour
// rule of every depth (picture/TiffSamples.h).
struct TBlackIndexes {
    bool Zero = false, One = false;
};

TBlackIndexes BlackIndexes(TIFF* tiff, std::uint16_t photometric)
{
    if (photometric == PHOTOMETRIC_MINISWHITE)
        return {false, true};
    if (photometric == PHOTOMETRIC_MINISBLACK)
        return {true, false};
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        throw EPictureError("obrázek s paletou nemá tabulku barev");
    const bool eightBit = std::max({red[0], red[1], green[0], green[1], blue[0], blue[1]}) < 256;
    const auto black = [&](int k) {
        return PaletteColour(red[k], eightBit) == 0 && PaletteColour(green[k], eightBit) == 0 && PaletteColour(blue[k], eightBit) == 0;
    };
    return {black(0), black(1)};
}

// The largest strip decoded whole before its rows go into the mask.
constexpr tmsize_t MaxStripBuffer = tmsize_t(16) << 20;

// A 1-bit picture decoded strip by strip (or row by row, or tile by tile) into the mask.
QImage ReadMask(TIFF* tiff, TTiffContext& context, int width, int height, std::uint16_t photometric, bool bottomUp)
{
    const TBlackIndexes black = BlackIndexes(tiff, photometric);
    QImage mask = AllocateImage(width, height, QImage::Format_Mono);
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // Rows by address: scanLine() counts detaches, which two threads must not do at once.
    uchar* const bits = mask.bits();
    const std::size_t stride = static_cast<std::size_t>(mask.bytesPerLine());
    const auto target = [&](std::uint32_t y) {
        return bits + stride * static_cast<std::size_t>(bottomUp ? static_cast<std::uint32_t>(height) - 1 - y : y);
    };
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min<std::uint32_t>(rowsPerStrip, static_cast<std::uint32_t>(height));
    const tmsize_t stripBytes = TIFFIsTiled(tiff) ? 0 : TIFFStripSize(tiff);
    const tstrip_t strips = TIFFIsTiled(tiff) ? 0 : TIFFNumberOfStrips(tiff);
    if (!TIFFIsTiled(tiff) && static_cast<std::size_t>(TIFFScanlineSize64(tiff)) != rowBytes)
        Fail(context, "nečitelné řádky obrázku TIFF");
    if (strips > 1 && rowsPerStrip > 0 && strips == (static_cast<std::uint32_t>(height) + rowsPerStrip - 1) / rowsPerStrip &&
        static_cast<std::size_t>(stripBytes) == rowsPerStrip * rowBytes && stripBytes <= MaxStripBuffer) {
        // Strips of a sensible size are decoded whole, every other one by a
        // second reader of the file on a second processor: the codec is most
        // of the time, and the strips are independent.
        const auto decode = [&](TIFF* reader, const TTiffContext& readerContext, tstrip_t first, tstrip_t step, std::string& failure) {
            try {
                std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stripBytes));
                for (tstrip_t s = first; s < strips; s += step) {
                    const std::uint32_t y0 = s * rowsPerStrip, rows = std::min(rowsPerStrip, static_cast<std::uint32_t>(height) - y0);
                    const tmsize_t bytes = static_cast<tmsize_t>(rows * rowBytes);
                    if (TIFFReadEncodedStrip(reader, s, buffer.data(), bytes) != bytes)
                        Fail(readerContext, "obrazová data TIFF jsou poškozená nebo zkrácená");
                    for (std::uint32_t r = 0; r < rows; ++r)
                        std::memcpy(target(y0 + r), buffer.data() + r * rowBytes, rowBytes);
                }
            } catch (const std::exception& error) {
                failure = error.what();
            }
        };
        std::string failure, helperFailure;
        std::unique_ptr<TIFF, TTiffClose> second;
        TTiffContext secondContext;
        secondContext.Source = context.Source;
        if (std::thread::hardware_concurrency() > 1) {
            try {
                second = OpenTiff(secondContext);
            } catch (const EPictureError&) {
            }
        }
        if (second) {
            std::thread helper(decode, second.get(), std::cref(secondContext), 1, 2, std::ref(helperFailure));
            decode(tiff, context, 0, 2, failure);
            helper.join();
        } else {
            decode(tiff, context, 0, 1, failure);
        }
        if (!failure.empty() || !helperFailure.empty())
            throw EPictureError(!failure.empty() ? failure : helperFailure);
    } else if (!TIFFIsTiled(tiff)) {
        // One strip, or strips too large to hold: a row at a time straight into the mask.
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(height); ++y)
            if (TIFFReadScanline(tiff, target(y), y, 0) < 0)
                Fail(context, "obrazová data TIFF jsou poškozená nebo zkrácená");
    } else {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        const std::size_t tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize(tiff));
        if (tileWidth == 0 || tileHeight == 0 || tileWidth % 8 != 0 || tileBytes <= 0 ||
            tileRowBytes * tileHeight > static_cast<std::size_t>(tileBytes))
            Fail(context, "neplatné dlaždice obrázku TIFF");
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
        for (std::uint32_t y0 = 0; y0 < static_cast<std::uint32_t>(height); y0 += tileHeight)
            for (std::uint32_t x0 = 0; x0 < static_cast<std::uint32_t>(width); x0 += tileWidth) {
                if (TIFFReadTile(tiff, tile.data(), x0, y0, 0, 0) < 0)
                    Fail(context, "obrazová data TIFF jsou poškozená nebo zkrácená");
                const std::size_t bytes = std::min(tileRowBytes, rowBytes - x0 / 8);
                for (std::uint32_t r = 0; r < tileHeight && y0 + r < static_cast<std::uint32_t>(height); ++r)
                    std::copy_n(tile.data() + r * tileRowBytes, bytes, target(y0 + r) + x0 / 8);
            }
    }
    // Set bits black: as read where index 1 is black, flipped where index 0 is.
    if (black.Zero != black.One || black.Zero)
        for (int y = 0; y < height; ++y) {
            uchar* const row = mask.scanLine(y);
            if (black.Zero && black.One)
                std::fill(row, row + rowBytes, uchar(0xFF));
            else if (black.Zero)
                std::transform(row, row + rowBytes, row, [](uchar byte) { return static_cast<uchar>(~byte); });
        }
    else
        std::memset(mask.bits(), 0, static_cast<std::size_t>(mask.sizeInBytes()));
    return mask;
}

// A tile may reach past the picture by less than its grain of 16 pixels, or
// be up to TiffPlainTileSide on a side whatever the picture: larger tiles only
// buy a small file decoding time and memory that no pixel of it needs.
void CheckTiles(TIFF* tiff, const TTiffContext& context, std::uint32_t width, std::uint32_t height)
{
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const auto fits = [](std::uint32_t tile, std::uint32_t side) {
        return tile > 0 && tile <= std::max<std::uint64_t>((std::uint64_t(side) + 15) / 16 * 16, TiffPlainTileSide);
    };
    if (!fits(tileWidth, width) || !fits(tileHeight, height))
        Fail(context, "dlaždice " + std::to_string(tileWidth) + " × " + std::to_string(tileHeight) + " bodů neodpovídají obrázku TIFF " +
                          std::to_string(width) + " × " + std::to_string(height) + " bodů; soubor je poškozený");
    const std::uint64_t tileBytes = TIFFTileSize64(tiff);
    if (tileBytes == 0 || tileBytes > static_cast<std::uint64_t>(TiffMaxSingleAllocation))
        Fail(context, "neplatné dlaždice obrázku TIFF");
    CheckMemoryFor(tileWidth, tileHeight, tileBytes);
}

// Any other picture through libtiff's RGBA reader, straight into the picture:
// it writes A B G R words, which become Qt's A R G B in place, and unpremultiplied.
QImage ReadColours(TIFF* tiff, const TTiffContext& context, int width, int height)
{
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tiff, why))
        throw EPictureError(std::string("tento druh obrázku TIFF není podporován (libtiff: ") + why + ")");
    QImage image = AllocateImage(width, height, QImage::Format_ARGB32);
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tiff, 0, why))
        throw EPictureError(std::string("tento druh obrázku TIFF není podporován (libtiff: ") + why + ")");
    reader.req_orientation = ORIENTATION_TOPLEFT;
    const int done = TIFFRGBAImageGet(&reader, reinterpret_cast<std::uint32_t*>(image.bits()), static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height));
    TIFFRGBAImageEnd(&reader);
    // libtiff's RGBA reader goes on past a damaged strip, filling it with
    // what it read before: any error of libtiff's refuses the picture.
    if (!done || !context.ReadError.empty() || !context.Error.empty())
        Fail(context, "obrazová data TIFF jsou poškozená nebo zkrácená");
    for (int y = 0; y < height; ++y) {
        auto* const row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t abgr = row[x];
            const std::uint32_t alpha = abgr >> 24;
            std::uint32_t red = abgr & 0xFF, green = (abgr >> 8) & 0xFF, blue = (abgr >> 16) & 0xFF;
            if (alpha != 255 && alpha != 0) {
                red = std::min<std::uint32_t>(255, (red * 255 + alpha / 2) / alpha);
                green = std::min<std::uint32_t>(255, (green * 255 + alpha / 2) / alpha);
                blue = std::min<std::uint32_t>(255, (blue * 255 + alpha / 2) / alpha);
            }
            row[x] = alpha << 24 | red << 16 | green << 8 | blue;
        }
    }
    return image;
}

} // namespace

TPicture DecodeTiff(TByteSource& source, bool allowMask)
{
    // Nothing of libtiff's goes to stderr, also where no file handler is set.
    static const bool quiet = (TIFFSetErrorHandler(nullptr), TIFFSetWarningHandler(nullptr), true);
    (void)quiet;
    TTiffContext context;
    context.Source = &source;
    const std::unique_ptr<TIFF, TTiffClose> tiff = OpenTiff(context);
    // A chain of pages that loops back is a damaged file, though its first page may read.
    if (TIFFNumberOfDirectories(tiff.get()) == 0 || context.Loop)
        Fail(context, "soubor TIFF je poškozený: řetěz jeho stránek se zacyklí");
    context.Error.clear(); // what libtiff skipped of the first page's tags does not count

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, compression = 0,
                  photometric = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        Fail(context, "obrázek TIFF nemá rozměry");
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    const bool hasPhotometric = TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (!hasPhotometric && samples == 1)
        photometric = PHOTOMETRIC_MINISBLACK; // as libtiff's RGBA reader takes it
    CheckMaskSize(width, height);

    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP)
        throw EPictureError("obrázek TIFF se vzorky v plovoucí čárce není podporován");
    const bool logLuv = photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL; // libtiff turns these into colours
    if ((format == SAMPLEFORMAT_INT && !logLuv) || format == SAMPLEFORMAT_COMPLEXINT)
        throw EPictureError("obrázek TIFF se vzorky se znaménkem není podporován");
    if (bits > 16)
        throw EPictureError("obrázek TIFF s " + std::to_string(bits) + " bity na vzorek není podporován (nejvýše 16)");
    if (!TIFFIsCODECConfigured(compression))
        throw EPictureError("komprese " + std::to_string(compression) + " obrázku TIFF není podporována");

    if (TIFFIsTiled(tiff.get()))
        CheckTiles(tiff.get(), context, width, height);

    const bool mono = samples == 1 && bits == 1 &&
                      (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_PALETTE) &&
                      (orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_BOTLEFT);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (mono && allowMask)
        return TPicture(ReadMask(tiff.get(), context, w, h, photometric, orientation == ORIENTATION_BOTLEFT));
    // Held in colour, 4 bytes a pixel: what the file's bytes may buy. A
    // bilevel page held so (a turned orientation) is judged by its own bits,
    // since CCITT codes a sparse drawing thousands of times smaller.
    if (samples == 1 && bits == 1)
        CheckPlausibleSize(width, height, 1, source.Size(), MaxTiffBilevelExpansion);
    else
        CheckPlausibleSize(width, height, 32, source.Size(), MaxTiffExpansion);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (const auto model = TiffSampleModel(tiff.get(), photometric, samples - extraCount); model && bits >= 1 && !logLuv)
    {
        QImage image = ReadTiffSamples(tiff.get(), w, h, *model, bits, samples, orientation,
                                       [&] { Fail(context, "obrazová data TIFF jsou poškozená nebo zkrácená"); });
        if (!context.Error.empty()) // what libtiff said, though it read on
            Fail(context, "obrazová data TIFF jsou poškozená nebo zkrácená");
        return TPicture(std::move(image));
    }
    return TPicture(ReadColours(tiff.get(), context, w, h));
}

} // namespace mapotvar
