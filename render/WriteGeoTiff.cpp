#include "render/WriteGeoTiff.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "render/HalvedBitmap.h"
#include "render/RunErrors.h"
#include "render/TiffStream.h"
#include "render/TiffTiles.h"

namespace mapotvar {

namespace {

constexpr int Jtsk5514 = 5514; // S-JTSK / Krovak East North

std::int64_t TilesAcross(std::int64_t side) { return (side + TileSide - 1) / TileSide; }

class TGeoTiffWriter {
public:
    TGeoTiffWriter(TAtomicFile& file, const TOutputOptions& options) : File(file), Options(options), Stream(file.OpenDescriptor()) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        std::string reason = Stream.SystemError != 0 ? std::strerror(Stream.SystemError) : Stream.Error;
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
        for (std::size_t level = levels.size(); level-- > 0;) {
            if (!TIFFSetDirectory(Tif.get(), static_cast<tdir_t>(level)))
                Fail("seznam dlaždic nelze zapsat");
            WriteTiles(*levels[level]);
            if (!TIFFForceStrileArrayWriting(Tif.get()))
                Fail("seznam dlaždic nelze zapsat");
        }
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
        TIFF* tif = Tif.get();
        const double pixel = placement.PixelSize;
        double scale[3] = {pixel, pixel, 0.0};
        double tiePoint[6] = {0, 0, 0, placement.CentreEast - 0.5 * pixel - 0.5 * 0.0,
                              placement.CentreNorth - 0.5 * 0.0 - 0.5 * -pixel, 0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiePoint);
        GTIF* keys = GTIFNew(tif);
        if (!keys)
            Fail("georeferenci nelze zapsat");
        GTIFKeySet(keys, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
        GTIFKeySet(keys, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        GTIFKeySet(keys, GTCitationGeoKey, TYPE_ASCII, 0, "S-JTSK / Krovak East North");
        GTIFKeySet(keys, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, Jtsk5514);
        GTIFKeySet(keys, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
        const bool written = GTIFWriteKeys(keys);
        GTIFFree(keys);
        if (!written)
            Fail("georeferenci nelze zapsat");
    }

    // Tiles in file order, compressed a batch at a time on every core and
    // written in order by this thread.
    void WriteTiles(const TOutputBitmap& bitmap)
    {
        const std::int64_t across = TilesAcross(bitmap.Width), down = TilesAcross(bitmap.Height);
        const std::int64_t count = across * down;
        if (count > std::int64_t(0xFFFFFFFF)) // TIFF numbers tiles in 32 bits; memory ends long before
            Fail("obrázek má příliš mnoho dlaždic");
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        const std::int64_t batch = 32 * static_cast<std::int64_t>(threads);
        std::vector<std::string> encoded;
        // Margins and the parts outside the picture are white tiles, all
        // alike: compressed once.
        std::vector<std::uint8_t> white(TileBytes, 0xFF);
        const std::string whiteTile = EncodeTile(white.data(), Options.Compression, File.TargetName());
        for (std::int64_t start = 0; start < count; start += batch) {
            const std::int64_t size = std::min(batch, count - start);
            encoded.assign(static_cast<std::size_t>(size), {});
            std::atomic<std::int64_t> next{0};
            std::exception_ptr failure;
            std::mutex failureLock;
            const auto work = [&] {
                std::vector<std::uint8_t> tile(TileBytes);
                try {
                    for (std::int64_t k; (k = next.fetch_add(1)) < size;) {
                        const std::int64_t index = start + k;
                        const bool isWhite = ExtractTile(bitmap, index % across, index / across, tile.data());
                        encoded[static_cast<std::size_t>(k)] =
                            isWhite ? whiteTile : EncodeTile(tile.data(), Options.Compression, File.TargetName());
                    }
                } catch (...) {
                    next = size;
                    const std::lock_guard<std::mutex> hold(failureLock);
                    if (!failure)
                        failure = std::current_exception();
                }
            };
            std::vector<std::thread> helpers;
            for (unsigned t = 1; t < threads && static_cast<std::int64_t>(t) < size; ++t) {
                try {
                    helpers.emplace_back(work);
                } catch (const std::system_error&) {
                    break; // no more threads to be had: the others do it
                }
            }
            work();
            for (std::thread& helper : helpers)
                helper.join();
            if (failure)
                std::rethrow_exception(failure);
            for (std::int64_t k = 0; k < size; ++k) {
                std::string& bytes = encoded[static_cast<std::size_t>(k)];
                const auto length = static_cast<tmsize_t>(bytes.size());
                if (TIFFWriteRawTile(Tif.get(), static_cast<std::uint32_t>(start + k), bytes.data(), length) != length)
                    Fail("dlaždici nelze zapsat");
            }
        }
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
