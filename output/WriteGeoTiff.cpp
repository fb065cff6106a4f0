#include "output/WriteGeoTiff.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "base/SystemErrorText.h"
#include "output/GeoTiffTags.h"
#include "output/HalvedBitmap.h"
#include "raster/RunErrors.h"
#include "output/TiffStream.h"
#include "output/TiffTiles.h"

namespace mapotvar {

namespace {

class TGeoTiffWriter {
public:
    TGeoTiffWriter(TAtomicFile& file, const TOutputOptions& options) : File(file), Options(options), Stream(file.OpenDescriptor()) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        std::string reason = Stream.SystemError != 0 ? SystemErrorText(Stream.SystemError) : Stream.Error;
        throw EFileError("Soubor " + File.TargetName() + " nelze zapsat: " + what + (reason.empty() ? "" : " (" + reason + ")"));
    }

    void Write(const std::vector<const TOutputBitmap*>& levels, const TOutputPlacement& placement)
    {
        const TOutputBitmap& full = *levels.front();
        const bool big = Options.ForceBigTiff || GeoTiffNeedsBigTiff(full.Width, full.Height, Options.Compression);
        Tif = OpenTiff(Stream, big ? "w8l" : "wl");
        if (!Tif)
            Fail("TIFF nelze založit");
        // Every IFD first, the main image's at the start of the file; their
        // tile arrays are written after them all, the tiles after those.
        for (std::size_t level = 0; level < levels.size(); ++level) {
            SetImageFields(*levels[level], level > 0);
            if (level == 0)
                SetGeoreference(placement);
            if (!TIFFDeferStrileArrayWriting(Tif.get()) || !TIFFWriteCheck(Tif.get(), 1, "WriteGeoTiff") ||
                !TIFFWriteDirectory(Tif.get()))
                Fail("hlavičku nelze zapsat");
        }
        for (std::size_t level = 0; level < levels.size(); ++level)
            if (!TIFFSetDirectory(Tif.get(), static_cast<tdir_t>(level)) || !TIFFForceStrileArrayWriting(Tif.get()))
                Fail("seznam dlaždic nelze zapsat");
        // The smallest overview first, the full size last: a reader that
        // wants the whole sheet small reads the start of the file only.
        for (const TOutputBitmap* level : levels)
            if (TilesAcross(level->Width) * TilesAcross(level->Height) > std::int64_t(0xFFFFFFFF)) // TIFF numbers tiles in 32 bits
                Fail("obrázek má příliš mnoho dlaždic");
        const std::vector<const TOutputBitmap*> fileOrder(levels.rbegin(), levels.rend());
        std::size_t current = fileOrder.size();
        CompressTilesInOrder(fileOrder, Options.Compression, File.TargetName(), [&](std::size_t level, std::uint32_t tile, std::string& bytes) {
            if (level != current) {
                if (current != fileOrder.size() && !TIFFForceStrileArrayWriting(Tif.get()))
                    Fail("seznam dlaždic nelze zapsat");
                if (!TIFFSetDirectory(Tif.get(), static_cast<tdir_t>(levels.size() - 1 - level)))
                    Fail("seznam dlaždic nelze zapsat");
                current = level;
            }
            const auto length = static_cast<tmsize_t>(bytes.size());
            if (TIFFWriteRawTile(Tif.get(), tile, bytes.data(), length) != length)
                Fail("dlaždici nelze zapsat");
        });
        if (!TIFFForceStrileArrayWriting(Tif.get()))
            Fail("seznam dlaždic nelze zapsat");
        if (!TIFFFlush(Tif.get()))
            Fail("soubor nelze dokončit");
        Tif.reset();
    }

private:
    void SetImageFields(const TOutputBitmap& bitmap, bool overview)
    {
        TIFF* tif = Tif.get();
        if (overview)
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.Width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.Height));
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(TileSide));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(TileSide));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Min-is-black keeps the BMP's pixel values, 0 black and 1 white; GDAL
        // gives a 1-bit band the matching two-colour table.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, TiffCompressionTag(Options.Compression));
    }

    // Pixel-is-area: the tie point is the outer corner of the top-left pixel,
    // computed from the world file's numbers as GDAL reads a world file, so
    // that both place the picture on the same metre.
    void SetGeoreference(const TOutputPlacement& placement)
    {
        const double pixel = placement.PixelSize;
        if (!SetGeoTiffFields(Tif.get(), pixel, placement.CentreEast - 0.5 * pixel - 0.5 * 0.0,
                              placement.CentreNorth - 0.5 * 0.0 - 0.5 * -pixel))
            Fail("georeferenci nelze zapsat");
    }

    TAtomicFile& File;
    const TOutputOptions& Options;
    TDescriptorTiffStream Stream;
    TTiffHandle Tif;
};

} // namespace

std::uint64_t GeoTiffOverviewBytes(std::int64_t W, std::int64_t H)
{
    std::uint64_t bytes = 0;
    for (std::int64_t w = W, h = H; w > TileSide || h > TileSide;) {
        w = (w + 1) / 2, h = (h + 1) / 2;
        bytes += static_cast<std::uint64_t>((w + 31) / 32 * 4) * static_cast<std::uint64_t>(h);
    }
    return bytes;
}

bool GeoTiffNeedsBigTiff(std::int64_t W, std::int64_t H, TTiffCompression compression)
{
    std::uint64_t tiles = 0;
    for (std::int64_t w = W, h = H;; w = (w + 1) / 2, h = (h + 1) / 2) {
        tiles += static_cast<std::uint64_t>(TilesAcross(w) * TilesAcross(h));
        if (w <= TileSide && h <= TileSide)
            break;
    }
    const std::uint64_t raw = tiles * TileBytes;
    // Worst cases, so that no sheet finds the 4 GiB wall after its run: Group 4
    // codes at most 7 bits a pixel (a vertical code of 7 bits moves on by at
    // least one pixel, a horizontal one of 12 bits by two) and a few bits a
    // row; deflate adds at most about a thousandth. Each tile also costs its
    // offset and size, and the IFDs a few kilobytes.
    std::uint64_t bound = raw;
    if (compression == TTiffCompression::Group4)
        bound = raw * 8;
    else if (compression == TTiffCompression::Deflate)
        bound = raw + raw / 1000 + tiles * 64;
    bound += tiles * 16 + (std::uint64_t(1) << 20);
    return bound > 0xFFFFFFFFu;
}

void WriteGeoTiff(const TOutputBitmap& bitmap, const TOutputPlacement& placement, TAtomicFile& file, const TOutputOptions& options)
{
    if (bitmap.Width <= 0 || bitmap.Height <= 0)
        throw ERunError("Výstupní obrázek " + std::to_string(bitmap.Width) + " × " + std::to_string(bitmap.Height) +
                        " bodů nemá žádné body: GeoTIFF bez bodů nelze zapsat. Zvětšete výslednou plochu.");
    // Each overview halves the one before until one tile holds it all.
    std::vector<TOutputBitmap> overviews;
    std::vector<const TOutputBitmap*> levels{&bitmap};
    overviews.reserve(32);
    while (levels.back()->Width > TileSide || levels.back()->Height > TileSide) {
        overviews.push_back(HalvedAnyBlack(*levels.back()));
        levels.push_back(&overviews.back());
    }
    TGeoTiffWriter writer(file, options);
    writer.Write(levels, placement);
}

} // namespace mapotvar
