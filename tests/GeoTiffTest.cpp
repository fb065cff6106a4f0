#include <gtest/gtest.h>

#include "TempFolder.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <tuple>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QImage>

#include "app/BatchCommand.h"
#include "app/FileHash.h"
#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "base/HugePageMemory.h"
#include "output/HalvedBitmap.h"
#include "raster/RunErrors.h"
#include "output/TiffTiles.h"
#include "render/TransformRaster.h"
#include "output/WriteGeoTiff.h"
#include "output/WorldFile.h"
#include "render/WriteOutput.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

const fs::path Source = MAPOTVAR_SOURCE_DIR;
const std::string Example = (Source / "examples" / "sheet.mvp").string();

// An asymmetric picture with one-pixel lines at odd places (a halving pairs
// them with a white neighbour), a diagonal, and a scatter of single pixels.
TOutputBitmap Drawing(std::int32_t W, std::int32_t H)
{
    TOutputBitmap bitmap(W, H);
    bitmap.Line(0, H / 3 | 1, W, H / 3 | 1);
    bitmap.Line(W / 5 | 1, 0, W / 5 | 1, H);
    bitmap.Line(3, 0, W, H - 1);
    std::uint32_t seed = 12345;
    for (int k = 0; k < W * H / 50; ++k) {
        seed = seed * 1103515245 + 12345;
        bitmap.Set((seed >> 8) % W, (seed >> 3) % H, true);
    }
    bitmap.Set(W - 1, H - 1, true); // the last pixel, in the last byte's used bits
    return bitmap;
}

struct TTiffLevel {
    TOutputBitmap Bitmap; // read back, a set bit black
    std::uint16_t Photometric = 0, Compression = 0;
    std::uint32_t TileWidth = 0, TileLength = 0;
};

// Every image of a TIFF through libtiff, tile by tile; 0 (black) becomes a set bit.
std::vector<TTiffLevel> ReadTiff(const std::string& name, bool* bigTiff = nullptr)
{
    TIFFSetWarningHandler(nullptr); // the GeoTIFF tags are unknown to plain libtiff
    TIFF* tif = TIFFOpen(name.c_str(), "r");
    if (!tif)
        throw EFileError("cannot open " + name);
    if (bigTiff)
        *bigTiff = TIFFIsBigTIFF(tif);
    std::vector<TTiffLevel> levels;
    do {
        std::uint32_t W = 0, H = 0;
        std::uint16_t bits = 0;
        TTiffLevel level;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &W);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &H);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &level.Photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &level.Compression);
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &level.TileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &level.TileLength);
        EXPECT_EQ(bits, 1);
        level.Bitmap = TOutputBitmap(static_cast<std::int32_t>(W), static_cast<std::int32_t>(H));
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (std::uint32_t y0 = 0; y0 < H; y0 += level.TileLength)
            for (std::uint32_t x0 = 0; x0 < W; x0 += level.TileWidth) {
                EXPECT_GT(TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile.data(), tile.size()), 0);
                for (std::uint32_t y = y0; y < std::min(H, y0 + level.TileLength); ++y)
                    for (std::uint32_t x = x0; x < std::min(W, x0 + level.TileWidth); ++x) {
                        const std::size_t bit = std::size_t(y - y0) * level.TileWidth + (x - x0);
                        if (!(tile[bit / 8] & (0x80 >> (bit % 8))))
                            level.Bitmap.Set(x, y, true);
                    }
            }
        levels.push_back(std::move(level));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return levels;
}

::testing::AssertionResult SamePixels(const TOutputBitmap& expected, const TOutputBitmap& actual)
{
    if (expected.Width != actual.Width || expected.Height != actual.Height)
        return ::testing::AssertionFailure() << "size " << actual.Width << " x " << actual.Height << " instead of "
                                             << expected.Width << " x " << expected.Height;
    for (std::int32_t y = 0; y < expected.Height; ++y)
        for (std::int32_t x = 0; x < expected.Width; ++x)
            if (expected.IsBlack(x, y) != actual.IsBlack(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " differs";
    return ::testing::AssertionSuccess();
}

class GeoTiff : public TTempFolderTest {};

TEST_F(GeoTiff, ReadsBackAsTheBitmapWithAnyBlackOverviewsDownToOneTile)
{
    const struct {
        std::int32_t W, H;
        TTiffCompression compression;
        bool forceBig;
        std::uint16_t tag;
        std::size_t levels;
        bool oneDot = false; // white but for the last pixel: white tiles, written from one compressed copy
    } cases[] = {
        {1301, 777, TTiffCompression::Group4, false, COMPRESSION_CCITTFAX4, 3}, // 1301 -> 651 -> 326
        {1301, 777, TTiffCompression::Deflate, false, COMPRESSION_ADOBE_DEFLATE, 3},
        {1301, 777, TTiffCompression::None, false, COMPRESSION_NONE, 3},
        {1301, 777, TTiffCompression::Group4, true, COMPRESSION_CCITTFAX4, 3},
        {1025, 1, TTiffCompression::Group4, false, COMPRESSION_CCITTFAX4, 3}, // one row: 1025 -> 513 -> 257
        {7, 5, TTiffCompression::Group4, false, COMPRESSION_CCITTFAX4, 1},    // one partial tile, no overview
        {1600, 1100, TTiffCompression::Group4, false, COMPRESSION_CCITTFAX4, 3, true},
        {1600, 1100, TTiffCompression::Deflate, false, COMPRESSION_ADOBE_DEFLATE, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + ", compression " + std::to_string(c.tag) +
                     (c.forceBig ? ", BigTIFF" : ""));
        const auto picture = [&c] {
            if (!c.oneDot)
                return Drawing(c.W, c.H);
            TOutputBitmap dot(c.W, c.H);
            dot.Set(c.W - 1, c.H - 1, true);
            return dot;
        };
        const TOutputBitmap bitmap = picture();
        const std::string name = (Folder / "out.tif").string();
        TOutputOptions options;
        options.Compression = c.compression;
        options.ForceBigTiff = c.forceBig;
        {
            TAtomicFile file(name);
            WriteGeoTiff(bitmap, OutputPlacement(740100, 1045000, 4, c.W), file, options);
            file.Commit();
        }
        bool big = false;
        const std::vector<TTiffLevel> levels = ReadTiff(name, &big);
        EXPECT_EQ(big, c.forceBig);
        ASSERT_EQ(levels.size(), c.levels);
        TOutputBitmap expected = picture();
        for (std::size_t k = 0; k < levels.size(); ++k) {
            SCOPED_TRACE("level " + std::to_string(k));
            if (k > 0)
                expected = HalvedAnyBlack(expected);
            EXPECT_TRUE(SamePixels(expected, levels[k].Bitmap));
            EXPECT_EQ(levels[k].Photometric, PHOTOMETRIC_MINISBLACK);
            EXPECT_EQ(levels[k].Compression, c.tag);
            EXPECT_EQ(levels[k].TileWidth, 512u);
            EXPECT_EQ(levels[k].TileLength, 512u);
        }
        EXPECT_TRUE(levels.back().Bitmap.Width <= 512 && levels.back().Bitmap.Height <= 512);
    }
}

// Each halving is any-black over the 2 x 2 it stands for, so after k halvings
// a pixel is black exactly when its 2^k x 2^k block has a black pixel; a
// one-pixel line therefore never vanishes.
// Tiles of several levels reach the writer in order, as each alone is
// compressed, however few are let ahead of it; a failing write stops it all.
TEST(CompressTilesInOrder, HandsEveryTileOverInOrderWithFewHeldAhead)
{
    const TOutputBitmap first = Drawing(1301, 777), second = Drawing(700, 1100);
    const std::vector<const TOutputBitmap*> levels{&first, &second};
    const std::string white = EncodeTile(std::vector<std::uint8_t>(TileBytes, 0xFF).data(), TTiffCompression::Group4, "t.tif");
    std::vector<std::tuple<std::size_t, std::uint32_t, std::string>> expected, written;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const std::int64_t across = TilesAcross(levels[level]->Width), down = TilesAcross(levels[level]->Height);
        std::vector<std::uint8_t> scratch;
        for (std::int64_t tile = 0; tile < across * down; ++tile)
            expected.emplace_back(level, static_cast<std::uint32_t>(tile),
                                  CompressTile(*levels[level], tile % across, tile / across, TTiffCompression::Group4, "t.tif", scratch, white));
    }
    for (const std::size_t ahead : {1u, 2u, 3u, 0u}) {
        written.clear();
        CompressTilesInOrder(
            levels, TTiffCompression::Group4, "t.tif",
            [&](std::size_t level, std::uint32_t tile, std::string& bytes) { written.emplace_back(level, tile, bytes); }, ahead);
        EXPECT_TRUE(written == expected) << ahead << " ahead";
    }
    std::size_t calls = 0;
    EXPECT_THROW(CompressTilesInOrder(
                     levels, TTiffCompression::Group4, "t.tif",
                     [&](std::size_t, std::uint32_t, std::string&) {
                         if (++calls == 4)
                             throw EFileError("disk full");
                     },
                     2),
                 EFileError);
    EXPECT_EQ(calls, 4u);
}

TEST(HalvedAnyBlack, KeepsEveryBlackPixelOfItsBlock)
{
    // Tall enough for the first halvings to be shared out in bands of rows.
    const TOutputBitmap full = Drawing(203, 1537);
    TOutputBitmap level = full;
    for (int k = 1; k <= 4; ++k) {
        level = HalvedAnyBlack(level);
        ASSERT_EQ(level.Width, (203 + (1 << k) - 1) >> k);
        ASSERT_EQ(level.Height, (1537 + (1 << k) - 1) >> k);
        for (std::int32_t y = 0; y < level.Height; ++y)
            for (std::int32_t x = 0; x < level.Width; ++x) {
                bool any = false;
                for (std::int32_t v = y << k; v < (y + 1) << k; ++v)
                    for (std::int32_t u = x << k; u < (x + 1) << k; ++u)
                        any = any || full.IsBlack(u, v);
                ASSERT_EQ(level.IsBlack(x, y), any) << "level " << k << " pixel " << x << ", " << y;
            }
    }
    TOutputBitmap line(9, 9);
    line.Line(0, 5, 9, 5);
    const TOutputBitmap half = HalvedAnyBlack(line);
    for (std::int32_t x = 0; x < 5; ++x)
        EXPECT_TRUE(half.IsBlack(x, 2)) << x;
}

TEST(GeoTiffSize, BigTiffOnlyWhereFourGiBCouldBePassed)
{
    // The 531-Mpx sheet stays a classic TIFF; Group 4's worst case (8 bits a
    // pixel with the overviews' third) passes 4 GiB from about 3.2 Gpx.
    EXPECT_FALSE(GeoTiffNeedsBigTiff(23000, 23100, TTiffCompression::Group4));
    EXPECT_TRUE(GeoTiffNeedsBigTiff(60000, 60000, TTiffCompression::Group4));
    EXPECT_FALSE(GeoTiffNeedsBigTiff(150000, 150000, TTiffCompression::None)); // 2.6 GiB, overviews included 3.5
    EXPECT_TRUE(GeoTiffNeedsBigTiff(180000, 180000, TTiffCompression::None));
    EXPECT_TRUE(GeoTiffNeedsBigTiff(180000, 180000, TTiffCompression::Deflate));

    // A size no BMP can hold is a GeoTIFF's to have.
    TRunSettings settings;
    settings.XDo = 70000, settings.YDo = 500000, settings.PixelsPerMetre = 1;
    EXPECT_THROW(OutputSize(settings), ERunError);
    settings.Format = TOutputFormat::GeoTiff;
    EXPECT_EQ(OutputSize(settings), std::make_pair(70000, 500000));
    settings.XDo = 2e9;
    EXPECT_THROW(OutputSize(settings), ERunError); // the side limit holds for both

    // The overviews' memory is asked for before the pass, not found missing after it.
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    const TPicture picture(image);
    TRunSettings run;
    run.JtskA = {0, 0}, run.JtskB = {1, 0}, run.JtskC = {0, 1};
    run.ImgA = {0, 0}, run.ImgB = {1, 0}, run.ImgC = {0, 1};
    run.XDo = 4096, run.YDo = 4096, run.PixelsPerMetre = 1, run.PicWidth = 2, run.PicHeight = 2;
    SetMemoryAllowance(4096 * 4096 / 8 + 4096);
    EXPECT_TRUE(TransformRaster(run, picture));
    run.Format = TOutputFormat::GeoTiff;
    try {
        TransformRaster(run, picture);
        ADD_FAILURE() << "no room for the overviews, yet the run went on";
    } catch (const ERunError& error) {
        EXPECT_NE(std::string(error.what()).find("i s náhledy potřeboval 2 MiB"), std::string::npos) << error.what();
    }
    SetMemoryAllowance(0);
}

TEST(OutputFormat, ChosenByTheExtensionInAnyLetterCase)
{
    for (const char* name : {"a.tif", "a.TIF", "a.tiff", "/x/b.TiFf", "c.bmp.tif"})
        EXPECT_EQ(OutputFormatOf(name), TOutputFormat::GeoTiff) << name;
    for (const char* name : {"a.bmp", "a", "a.tif.bmp", "a.tifx", "/x.tif/b", ""})
        EXPECT_EQ(OutputFormatOf(name), TOutputFormat::Bmp) << name;
    EXPECT_EQ(WorldFileName("/d/sheet.TIF"), "/d/sheet.tfw");
    EXPECT_EQ(WorldFileName("/d/sheet.bmp"), "/d/sheet.bpw");
}

TEST_F(GeoTiff, FailedWriteKeepsThePreviousFile)
{
    const std::string target = (Folder / "out.tif").string();
    WriteFileAtomically(target, "previous output");
    TRunSettings settings;
    settings.PixelsPerMetre = 4;
    settings.Format = TOutputFormat::GeoTiff;

    // The disk fills up part-way: a child process with a file-size limit.
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TOutputBitmap big = Drawing(2000, 2000);
        TProjectState none;
        try {
            WriteOutput(big, settings, none, target);
        } catch (const EFileError& error) {
            // The file and the system's reason, not only libtiff's words.
            _exit(std::string(error.what()).find(target) != std::string::npos &&
                          std::string(error.what()).find("File too large") != std::string::npos
                      ? 3
                      : 4);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(ReadWholeFile(target), "previous output");

    // A bitmap without pixels has no TIFF form: an error, not an empty file.
    TOutputBitmap flat(10, 0);
    TProjectState none;
    EXPECT_THROW(WriteOutput(flat, settings, none, target), ERunError);
    EXPECT_EQ(ReadWholeFile(target), "previous output");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.tif"}); // no temporary left
}

std::string Batch(std::vector<std::string> arguments)
{
    std::ostringstream out, err;
    const int status = RunBatch(arguments, out, err);
    return status == 0 ? std::string() : "status " + std::to_string(status) + ": " + err.str();
}

TEST_F(GeoTiff, BatchWritesTheFormatTheNameAsksForWithItsWorldFile)
{
    const std::string tif = (Folder / "sheet.TIF").string();
    EXPECT_EQ(Batch({"-q", "--world-file", "--compress", "deflate", "-o", tif, Example}), "");
    EXPECT_EQ(Files(), (std::vector<std::string>{"sheet.TIF", "sheet.tfw"})); // the CRS is inside: no .aux.xml
    EXPECT_EQ(ReadWholeFile((Folder / "sheet.tfw").string()), "0.25\n0\n0\n-0.25\n-740580\n-1045000\n");
    EXPECT_EQ(ReadTiff(tif).front().Compression, COMPRESSION_ADOBE_DEFLATE);
    std::ostringstream out, err;
    EXPECT_EQ(RunBatch({"--compress", "lzw", "-o", tif, Example}, out, err), 2);
}

// The bytes libgeotiff wrote before the GeoTIFF tags went through libtiff
// alone (SHA-256 of its files): the key directory, its text and where the
// values lie must not move. Deflate is left out, its bytes are zlib's.
TEST_F(GeoTiff, BytesAsLibgeotiffWroteThem)
{
    const std::string tif = (Folder / "sheet.tif").string();
    const struct {
        const char* compression;
        const char* sha256;
    } examples[] = {
        {"g4", "423a14cceb08fcbb0df348b8d469b3d8ac2e4dc70621c686bcbb4941f2473c43"},
        {"none", "773c2b4794676fc2c4ab086b66fafa27dbbfb0f31449237fb15836e3dd159983"},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.compression);
        ASSERT_EQ(Batch({"-q", "--compress", example.compression, "-o", tif, Example}), "");
        EXPECT_EQ(FileSha256(tif), example.sha256);
    }
    TOutputOptions options;
    options.ForceBigTiff = true;
    {
        TAtomicFile file(tif);
        WriteGeoTiff(Drawing(1301, 777), OutputPlacement(740100, 1045000, 4, 1301), file, options);
        file.Commit();
    }
    EXPECT_EQ(FileSha256(tif), "ec1457e66e20d87ed48887ed98fca2dbb70e10b9824ffb7bf06bb6a24d7ef16b") << "BigTIFF";
}

// A Python with GDAL's bindings (python3-gdal), or empty.
std::string PythonWithGdal()
{
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(python) + " -c 'import osgeo.gdal' >/dev/null 2>&1").c_str()) == 0)
            return python;
    return {};
}

// What GIS users see, as GDAL reads it: the BMP and the GeoTIFF of one run
// placed on the same metres, EPSG:5514, the same pixels and colours, the COG
// validator content, and each overview keeping every black pixel (so every
// one-pixel line) of the full size. tests/gdal_geotiff_check.py says which failed.
TEST_F(GeoTiff, GdalPlacesItWhereTheWorldFilePlacesTheBmp)
{
    const std::string python = PythonWithGdal();
    if (python.empty())
        GTEST_SKIP() << "GDAL's Python bindings (Debian's python3-gdal) are not installed: the GeoTIFF is not checked by GDAL";
    const std::string bmp = (Folder / "sheet.bmp").string(), tif = (Folder / "sheet.tif").string();
    ASSERT_EQ(Batch({"-q", "--world-file", "-o", bmp, Example}), "");
    ASSERT_EQ(Batch({"-q", "-o", tif, Example}), "");
    const std::string report = (Folder / "report.txt").string();
    const std::string command = python + " " + (Source / "tests" / "gdal_geotiff_check.py").string() + " " + bmp + " " +
                                tif + " > " + report + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << ReadWholeFile(report);
}

} // namespace
