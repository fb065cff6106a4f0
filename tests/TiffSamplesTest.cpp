// TIFF pictures held in colour: every integer depth of grey, palette, RGB and
// CMYK, damaged files, tiles of every size, and tiles that ask too much.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <tiffio.h>

#include "TempFolder.h"
#include "base/AtomicFile.h"
#include "picture/StreamDecoders.h"
#include "picture/TiffSamples.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

struct TMade {
    std::uint16_t Photometric = PHOTOMETRIC_MINISBLACK;
    int Bits = 8, Samples = 1;
    bool Planar = false;
    std::uint32_t Tile = 0; // 0: strips of 3 rows
    std::uint16_t Compression = COMPRESSION_NONE;
    int Width = 19, Height = 7;
    bool DirectoryFirst = false;
};

// Writes a TIFF whose sample s of pixel (x, y) is value(x, y, s), packed as
// TIFF packs it; palettes map index i to grey i scaled to 16 bits.
void WriteTiff(const fs::path& file, const TMade& made, const std::function<std::uint32_t(int, int, int)>& value)
{
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, made.Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, made.Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, made.Bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, made.Samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, made.Photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, made.Compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, made.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (made.Photometric == PHOTOMETRIC_MINISBLACK && made.Samples == 2) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<std::uint16_t> map(std::size_t(1) << made.Bits);
    if (made.Photometric == PHOTOMETRIC_PALETTE) {
        for (std::size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<std::uint16_t>(std::lround(i * 65535.0 / (map.size() - 1)));
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    const int planes = made.Planar ? made.Samples : 1, perPlane = made.Planar ? 1 : made.Samples;
    // One row (or tile row) of samples packed most significant bit first.
    const auto pack = [&](int y, int x0, int columns, int plane) {
        std::vector<std::uint8_t> bytes((static_cast<std::size_t>(columns) * perPlane * made.Bits + 7) / 8);
        std::size_t bit = 0;
        for (int x = x0; x < x0 + columns; ++x)
            for (int s = 0; s < perPlane; ++s, bit += made.Bits) {
                const std::uint32_t v = x < made.Width && y < made.Height ? value(x, y, made.Planar ? plane : s) : 0;
                if (made.Bits == 16) {
                    const std::uint16_t word = static_cast<std::uint16_t>(v);
                    std::memcpy(bytes.data() + bit / 8, &word, 2); // libtiff swaps from the machine's order
                } else {
                    for (int b = 0; b < made.Bits; ++b)
                        if (v >> (made.Bits - 1 - b) & 1)
                            bytes[(bit + b) / 8] |= static_cast<std::uint8_t>(0x80 >> ((bit + b) % 8));
                }
            }
        return bytes;
    };
    const int pieceRows = made.Tile == 0 ? 3 : static_cast<int>(made.Tile);
    const int pieceColumns = made.Tile == 0 ? made.Width : static_cast<int>(made.Tile);
    if (made.Tile == 0)
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    else
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, made.Tile), TIFFSetField(tiff, TIFFTAG_TILELENGTH, made.Tile);
    if (made.DirectoryFirst) {
        // As GDAL writes: the directory ahead of the data, so that a file cut
        // short keeps its directory and loses rows.
        TIFFDeferStrileArrayWriting(tiff);
        TIFFWriteCheck(tiff, made.Tile != 0, "");
        TIFFWriteDirectory(tiff);
        TIFFSetDirectory(tiff, 0);
    }
    for (int p = 0; p < planes; ++p)
        for (int y0 = 0; y0 < made.Height; y0 += pieceRows)
            for (int x0 = 0; x0 < made.Width; x0 += pieceColumns) {
                std::vector<std::uint8_t> piece;
                for (int r = 0; r < pieceRows && (made.Tile != 0 || y0 + r < made.Height); ++r) {
                    const auto row = pack(y0 + r, x0, pieceColumns, p);
                    piece.insert(piece.end(), row.begin(), row.end());
                }
                if (made.Tile == 0)
                    TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, static_cast<std::uint32_t>(y0), static_cast<std::uint16_t>(p)),
                                          piece.data(), static_cast<tmsize_t>(piece.size()));
                else
                    TIFFWriteEncodedTile(tiff,
                                         TIFFComputeTile(tiff, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0,
                                                         static_cast<std::uint16_t>(p)),
                                         piece.data(), static_cast<tmsize_t>(piece.size()));
            }
    if (made.DirectoryFirst)
        TIFFForceStrileArrayWriting(tiff);
    TIFFClose(tiff);
}

std::string Outcome(const fs::path& file)
{
    try {
        (void)LoadPicture(file.string());
        return "read";
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

class TiffFiles : public TTempFolderTest {};

// Every depth from 1 to 16 of every colour model, strips and tiles, packed or
// planar: each pixel black exactly where its 8-bit colour, each sample
// round(v * 255 / (2^n - 1)) computed here in floating point, is black.
TEST_F(TiffFiles, EveryDepthOfEveryModelFollowsOneColourRule)
{
    struct TModel {
        const char* Name;
        std::uint16_t Photometric;
        int Samples;
    };
    const TModel models[] = {{"grey", PHOTOMETRIC_MINISBLACK, 1},
                             {"grey min-is-white", PHOTOMETRIC_MINISWHITE, 1},
                             {"grey and alpha", PHOTOMETRIC_MINISBLACK, 2},
                             {"palette", PHOTOMETRIC_PALETTE, 1},
                             {"rgb", PHOTOMETRIC_RGB, 3},
                             {"cmyk", PHOTOMETRIC_SEPARATED, 4}};
    int files = 0;
    for (const TModel& model : models)
        for (int bits = 1; bits <= 16; ++bits)
            for (int layout = 0; layout < 3; ++layout) {
                TMade made;
                made.Photometric = model.Photometric, made.Bits = bits, made.Samples = model.Samples;
                made.Planar = layout == 2 && model.Samples > 1;
                made.Tile = layout == 1 ? 16 : 0;
                if (model.Photometric == PHOTOMETRIC_PALETTE && bits > 8 && layout > 0)
                    continue; // a 64 K palette once is enough
                const double top = std::ldexp(1.0, bits) - 1;
                // Around the edge of black for this depth, both ends, and the middle.
                std::vector<std::uint32_t> values;
                const std::uint32_t lastBlack = static_cast<std::uint32_t>(std::floor(top / 510));
                for (const double v : {0.0, 1.0, double(lastBlack), lastBlack + 1.0, top / 2, top - 1, top})
                    if (v >= 0 && v <= top)
                        values.push_back(static_cast<std::uint32_t>(v));
                const auto value = [&](int x, int y, int s) {
                    if (model.Samples == 2 && s == 1)
                        return static_cast<std::uint32_t>(x % 5 == 4 ? top - 1 : top); // alpha: mostly opaque
                    return values[static_cast<std::size_t>(x * 3 + y + s * 2) % values.size()];
                };
                const auto colour = [&](std::uint32_t v) { return std::lround(v * 255.0 / top); };
                const fs::path file = Folder / "made.tif";
                WriteTiff(file, made, value);
                SCOPED_TRACE(std::string(model.Name) + " " + std::to_string(bits) + " bits, layout " + std::to_string(layout));
                ++files;
                TPicture picture;
                try {
                    picture = LoadPicture(file.string());
                } catch (const EPictureError& error) {
                    ADD_FAILURE() << error.what();
                    continue;
                }
                for (int y = 0; y < made.Height; ++y)
                    for (int x = 0; x < made.Width; ++x) {
                        bool black;
                        switch (model.Photometric) {
                        case PHOTOMETRIC_MINISWHITE:
                            black = colour(value(x, y, 0)) == 255;
                            break;
                        case PHOTOMETRIC_RGB:
                            black = colour(value(x, y, 0)) == 0 && colour(value(x, y, 1)) == 0 && colour(value(x, y, 2)) == 0;
                            break;
                        case PHOTOMETRIC_SEPARATED: { // libtiff's reduction: (255 - K) (255 - ink) / 255, truncated
                            const long white = 255 - colour(value(x, y, 3));
                            black = true;
                            for (int ink = 0; ink < 3; ++ink)
                                black = black && white * (255 - colour(value(x, y, ink))) / 255 == 0;
                            break;
                        }
                        case PHOTOMETRIC_PALETTE: // the map holds v scaled to 16 bits exactly
                            black = std::lround(std::lround(value(x, y, 0) * 65535.0 / top) * 255.0 / 65535) == 0;
                            break;
                        default:
                            black = colour(value(x, y, 0)) == 0 && (model.Samples == 1 || colour(value(x, y, 1)) == 255);
                        }
                        ASSERT_EQ(picture.IsBlack(x, y), black) << x << "," << y << " value " << value(x, y, 0);
                    }
                if (model.Photometric == PHOTOMETRIC_MINISBLACK && model.Samples == 1) { // the grey itself, not only black
                    EXPECT_EQ(qRed(picture.PixelColour(4, 0)), colour(value(4, 0, 0)));
                }
            }
    EXPECT_EQ(files, 6 * 16 * 3 - 8 * 2);
}

TEST(TiffSamples, SixteenBitsCountAsTheirRoundedEightBitColour)
{
    EXPECT_EQ(ScaledSample(128, 16), 0);
    EXPECT_EQ(ScaledSample(129, 16), 1);
    EXPECT_EQ(ScaledSample(255, 16), 1); // the high byte alone would make it black
    EXPECT_EQ(ScaledSample(65535, 16), 255);
    EXPECT_EQ(ScaledSample(2, 12), 0);
    EXPECT_EQ(ScaledSample(9, 12), 1);
    EXPECT_EQ(ScaledSample(1, 3), 36);
    EXPECT_EQ(PaletteColour(200, true), 200);
    EXPECT_EQ(PaletteColour(200, false), 1);
}

// A file cut anywhere in its picture data is refused, whatever depth and
// compression: libtiff's reader would fill the missing rows with earlier ones.
TEST_F(TiffFiles, CutGreyFilesAreRefused)
{
    const struct {
        int Bits;
        std::uint16_t Compression;
        std::uint32_t Tile;
    } cases[] = {{8, COMPRESSION_NONE, 0}, {16, COMPRESSION_NONE, 0}, {8, COMPRESSION_LZW, 0}, {16, COMPRESSION_LZW, 0},
                 {12, COMPRESSION_NONE, 0}, {8, COMPRESSION_ADOBE_DEFLATE, 32}};
    for (const auto& c : cases) {
        TMade made;
        made.Bits = c.Bits, made.Compression = c.Compression, made.Tile = c.Tile, made.Width = 97, made.Height = 61;
        made.DirectoryFirst = true;
        const fs::path whole = Folder / "whole.tif", cut = Folder / "cut.tif";
        // Noise, so that LZW and Deflate leave the data long.
        WriteTiff(whole, made, [&](int x, int y, int) { return static_cast<std::uint32_t>((x * 7919 + y * 104729) % (1 << c.Bits)); });
        const std::string bytes = ReadWholeFile(whole.string());
        SCOPED_TRACE(std::to_string(c.Bits) + " bits, compression " + std::to_string(c.Compression));
        ASSERT_EQ(Outcome(whole), "read");
        WriteFileAtomically(cut.string(), std::string_view(bytes).substr(0, bytes.size() / 2));
        const std::string outcome = Outcome(cut);
        EXPECT_TRUE(outcome.starts_with("reject: ")) << outcome;
    }
}

// Tiles of any size the picture can use are read, also where a tile's bytes
// are no multiple of 1024 (libtiff's RGBA reader refused those); a tile far
// larger than its picture is refused before any of it is decoded.
TEST_F(TiffFiles, TilesAreReadWhateverTheirSizeUpToWhatThePictureNeeds)
{
    for (const int side : {240, 48}) {
        TMade made;
        made.Width = made.Height = side, made.Tile = static_cast<std::uint32_t>(side);
        WriteTiff(Folder / "tiled.tif", made, [](int x, int y, int) { return x == 2 * y ? 0u : 255u; });
        const TPicture picture = LoadPicture((Folder / "tiled.tif").string());
        EXPECT_EQ(picture.BlackCount(), side / 2) << side;
        EXPECT_TRUE(picture.IsBlack(side - 2, side / 2 - 1)) << side;
    }
    // 16 x 16 pictures declaring one tile of 1,048,576 x 65,536 (8 GB at one bit).
    for (const std::uint16_t compression : {COMPRESSION_CCITTFAX4, COMPRESSION_NONE, COMPRESSION_LZW}) {
        const fs::path file = Folder / "huge-tile.tif";
        TIFF* tiff = TIFFOpen(file.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, compression == COMPRESSION_CCITTFAX4 ? 1 : 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 1048576);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 65536);
        const char data[64] = {};
        TIFFWriteRawTile(tiff, 0, const_cast<char*>(data), sizeof data);
        TIFFClose(tiff);
        const auto start = std::chrono::steady_clock::now();
        const std::string outcome = Outcome(file);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)); // nothing decoded
        EXPECT_NE(outcome.find("dlaždice 1048576 × 65536 bodů neodpovídají obrázku TIFF 16 × 16 bodů"), std::string::npos) << outcome;
    }
}

// A colour picture's memory grows with its file: a small file claiming a
// large page is refused before the page is taken; the 1-bit mask is not
// held to this (its own test: HugeClaimsAndCutFilesAreRefused).
TEST_F(TiffFiles, ColourPicturesAreHeldToTheirFilesBytes)
{
    const fs::path file = Folder / "claim.tif";
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 20000);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 20000);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 20000);
    std::vector<std::uint8_t> row(20000, 255);
    for (std::uint32_t y = 0; y < 20000; ++y)
        TIFFWriteScanline(tiff, row.data(), y, 0); // a blank page: Deflate's best
    TIFFClose(tiff);
    const std::string outcome = Outcome(file);
    EXPECT_NE(outcome.find("obrázek 20000 × 20000 bodů nemůže vzniknout z"), std::string::npos) << outcome;
}

} // namespace

// A Group 4 line drawing with a turned orientation is held in colour, where
// 4 bytes a pixel against its small file would look like a bomb; it is read.
TEST_F(TiffFiles, TurnedBilevelDrawingsAreRead)
{
    const fs::path file = Folder / "turned.tif";
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    const int side = 2000;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<std::uint8_t> row(side / 8);
    for (int y = 0; y < side; ++y) {
        std::fill(row.begin(), row.end(), std::uint8_t(0));
        if (y % 100 == 0)
            std::fill(row.begin(), row.end(), std::uint8_t(0xff)); // a grid of lines every 100 pixels
        for (int x = 0; x < side; x += 100)
            row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    ASSERT_LT(fs::file_size(file) * 1024, std::uintmax_t(side) * side * 4); // past the colour rule's figure
    EXPECT_EQ(Outcome(file), "read");
}
