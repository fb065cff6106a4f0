/*
 * Compares the project's Group 4 coder with libtiff's for a set of drawn pictures. Each picture's
 * rows are coded by the portable build and, where the processor has the needed instructions, by
 * the bit-instruction build. Both must match libtiff's strip byte for byte and decode through
 * libtiff back to the same rows. A second test codes the rows in place inside a wider, inverted
 * buffer. A last test checks that the tile encoder equals libtiff's tile path. TRows holds the
 * packed one-bit rows. OpenStrip gives both libtiff helpers the same one-strip, one-bit layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <tiffio.h>

#include "output/Group4Encoder.h"
#include "output/TiffStream.h"
#include "output/TiffTiles.h"

using namespace mapotvar;

namespace {

// Rows of packed bits, first pixel in the 0x80 bit. Rows are whole bytes, so the width is always a
// multiple of 8.
struct TRows {
    std::size_t RowBytes = 0, RowCount = 0;
    std::vector<std::uint8_t> Bytes;

    TRows(std::size_t rowBytes, std::size_t rowCount) : RowBytes(rowBytes), RowCount(rowCount), Bytes(rowBytes * rowCount) {}
    std::size_t Width() const { return RowBytes * 8; }
    void Set(std::size_t x, std::size_t y, bool one)
    {
        std::uint8_t& byte = Bytes[y * RowBytes + x / 8];
        // For example x = 10 is byte 1, bit 0x80 >> 2 = 0x20.
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        byte = one ? byte | bit : byte & ~bit;
    }
    // Runs of alternating colour, starting with 0, from x on.
    void Runs(std::size_t y, const std::vector<std::size_t>& lengths)
    {
        std::size_t x = 0;
        bool one = false;
        for (std::size_t length : lengths) {
            for (std::size_t k = 0; k < length && x < Width(); ++k)
                Set(x++, y, one);
            one = !one;
        }
    }
};

TTiffHandle OpenStrip(TMemoryTiffStream& stream, const char* mode, const TRows& rows)
{
    TTiffHandle tif = OpenTiff(stream, mode);
    // A reader takes its tags from the file, so only a writer is set up here.
    if (!tif || mode[0] == 'r')
        return tif;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(rows.Width()));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows.RowCount));
    // One strip holds all rows, so every picture is strip 0.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows.RowCount));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    return tif;
}

// What libtiff's own Group 4 encoder makes of the rows: one strip.
std::string LibtiffGroup4(TRows rows)
{
    TMemoryTiffStream stream;
    // "w" writes and "l" asks libtiff for little-endian byte order.
    const TTiffHandle tif = OpenStrip(stream, "wl", rows);
    EXPECT_TRUE(tif) << stream.Error;
    // Runs libtiff's own CCITT Group 4 encoder over the rows.
    EXPECT_GE(TIFFWriteEncodedStrip(tif.get(), 0, rows.Bytes.data(), static_cast<tmsize_t>(rows.Bytes.size())), 0) << stream.Error;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts);
    // Only the coded strip is cut out of the whole TIFF, so it can be compared with the project
    // coder's raw output.
    return stream.Bytes.substr(static_cast<std::size_t>(offsets[0]), static_cast<std::size_t>(counts[0]));
}

// The coded bytes decoded by libtiff, in a TIFF of their own.
std::vector<std::uint8_t> LibtiffDecoded(const TRows& shape, const std::string& coded)
{
    TMemoryTiffStream stream;
    {
        const TTiffHandle tif = OpenStrip(stream, "wl", shape);
        // A raw strip is stored unencoded, so the decoder later sees exactly the bytes under test.
        // The const_cast is needed because libtiff's parameter is not const.
        EXPECT_EQ(TIFFWriteRawStrip(tif.get(), 0, const_cast<char*>(coded.data()), static_cast<tmsize_t>(coded.size())),
                  static_cast<tmsize_t>(coded.size()));
        // The directory is written and the handle closed at the end of this block, before the
        // stream is rewound and reopened for reading.
        TIFFWriteDirectory(tif.get());
    }
    stream.Position = 0;
    const TTiffHandle tif = OpenTiff(stream, "r");
    std::vector<std::uint8_t> pixels(shape.Bytes.size());
    // Anything short of a full picture's bytes counts as a failed decode.
    EXPECT_EQ(TIFFReadEncodedStrip(tif.get(), 0, pixels.data(), static_cast<tmsize_t>(pixels.size())),
              static_cast<tmsize_t>(pixels.size()))
        << stream.Error;
    return pixels;
}

struct TCase {
    const char* Name;
    std::size_t RowBytes, RowCount;
    std::function<void(TRows&, std::mt19937&)> Draw;
};

// Makes gtest print the case's name in failure messages instead of its raw members.
void PrintTo(const TCase& picture, std::ostream* out) { *out << picture.Name; }

const std::vector<TCase> Cases = {
    {"all zero", 64, 512, [](TRows&, std::mt19937&) {}},
    {"all one", 64, 512, [](TRows& rows, std::mt19937&) { std::fill(rows.Bytes.begin(), rows.Bytes.end(), 0xFF); }},
    {"first and last pixel of each row", 64, 64,
     [](TRows& rows, std::mt19937&) {
         // Even rows have only the first pixel set, odd rows only the last. RowCount is even, so y
         // + 1 stays in range.
         for (std::size_t y = 0; y < rows.RowCount; y += 2)
             rows.Set(0, y, true), rows.Set(rows.Width() - 1, y + 1, true);
     }},
    {"sparse noise", 64, 512,
     [](TRows& rows, std::mt19937& random) {
         for (int k = 0; k < 3000; ++k)
             rows.Set(random() % rows.Width(), random() % rows.RowCount, true);
     }},
    {"dense noise", 64, 512,
     [](TRows& rows, std::mt19937& random) {
         for (std::uint8_t& byte : rows.Bytes)
             byte = static_cast<std::uint8_t>(random());
     }},
    // Edges moving by -5..5 pixels a row: every vertical code, pass codes
    // where a gap closes, horizontal ones where an edge jumps.
    {"drifting edges", 64, 512,
     [](TRows& rows, std::mt19937& random) {
         // Twelve runs, each starting at 40 pixels.
         std::vector<std::size_t> runs(12, 40);
         for (std::size_t y = 0; y < rows.RowCount; ++y) {
             for (std::size_t& run : runs)
                 run = std::clamp<std::size_t>(run + random() % 11 - 5, 0, 80);
             rows.Runs(y, runs);
         }
     }},
    // Runs of every length up to beyond the longest make-up code, in both
    // colours and as either run of a horizontal code.
    {"long runs on a wide row", 1024, 200,
     [](TRows& rows, std::mt19937& random) {
         for (std::size_t y = 0; y < rows.RowCount; ++y) {
             std::vector<std::size_t> runs;
             // Odd rows have runs under 70 pixels, even rows up to 6000 on the 8192-pixel row.
             const std::size_t longest = y % 2 ? 70 : 6000;
             // Runs are added until their total reaches the width; Runs cuts the last one at the
             // row end.
             for (std::size_t total = 0; total < rows.Width(); total += runs.back())
                 runs.push_back(random() % longest);
             rows.Runs(y, runs);
         }
     }},
    // Each below a blank row, so that its runs are coded horizontally.
    {"every run length up to 2700 in turn", 512, 2 * 2701,
     [](TRows& rows, std::mt19937&) {
         // Row 2k gets runs k, k, 1, k and the odd rows stay blank. Above k = 1365 the 4096-pixel
         // row cuts off the later runs.
         for (std::size_t k = 0; 2 * k < rows.RowCount; ++k)
             rows.Runs(2 * k, {k, k, 1, k});
     }},
    {"rows not a whole machine word", 13, 100,
     [](TRows& rows, std::mt19937& random) {
         for (std::uint8_t& byte : rows.Bytes)
             byte = random() % 4 ? 0 : static_cast<std::uint8_t>(random());
         // Sets the last pixel of the 104-pixel row on every third row, a pixel in the final,
         // partial machine word.
         for (std::size_t y = 0; y < rows.RowCount; y += 3)
             rows.Set(rows.Width() - 1, y, true);
     }},
    {"one byte rows", 1, 50,
     [](TRows& rows, std::mt19937& random) {
         for (std::uint8_t& byte : rows.Bytes)
             byte = static_cast<std::uint8_t>(random());
     }},
};

class Group4Coding : public testing::TestWithParam<TCase> {};

TEST_P(Group4Coding, GivesLibtiffsBytesWhichDecodeToThePicture)
{
    TRows rows(GetParam().RowBytes, GetParam().RowCount);
    // A fixed seed, the same in both tests, so each case draws the same picture every run.
    std::mt19937 random(2026);
    GetParam().Draw(rows, random);
    const std::string theirs = LibtiffGroup4(rows);
    std::vector<std::pair<const char*, std::string>> builds = {
        {"portable", EncodeGroup4Portable(rows.Bytes.data(), rows.RowBytes, rows.RowBytes, rows.RowCount, false)}};
    // The bit-instruction build is only called where the processor reports support for it.
    if (Group4BitInstructionsPresent())
        builds.emplace_back("bit instructions",
                            EncodeGroup4WithBitInstructions(rows.Bytes.data(), rows.RowBytes, rows.RowBytes, rows.RowCount, false));
    else
        std::cout << "this processor lacks popcnt, lzcnt, bmi or bmi2: their build of the coder is not tested\n";
    for (const auto& [build, ours] : builds) {
        SCOPED_TRACE(build);
        // Sizes are checked first. The scan then reports the offset of the first differing byte
        // rather than just a mismatch.
        ASSERT_EQ(ours.size(), theirs.size());
        std::size_t firstDifference = 0;
        while (firstDifference < ours.size() && ours[firstDifference] == theirs[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, ours.size()) << "first different byte";
        // Matching libtiff is not enough alone: the bytes must also decode to the exact rows.
        EXPECT_TRUE(LibtiffDecoded(rows, ours) == rows.Bytes);
    }
}

// Rows coded where they lie in a wider picture that keeps them inverted
// give the bytes of the rows themselves.
TEST_P(Group4Coding, CodesRowsInPlaceInAWiderInvertedPicture)
{
    TRows rows(GetParam().RowBytes, GetParam().RowCount);
    std::mt19937 random(2026);
    GetParam().Draw(rows, random);
    // Each row sits 5 bytes into an 11-byte-wider stride, padded with 0x5A. Output equal to the
    // plain coding shows that only the row's own bytes were read, inverted as the true flag asks.
    const std::size_t stride = rows.RowBytes + 11, left = 5;
    std::vector<std::uint8_t> wider(stride * rows.RowCount, 0x5A);
    for (std::size_t y = 0; y < rows.RowCount; ++y)
        for (std::size_t i = 0; i < rows.RowBytes; ++i)
            wider[y * stride + left + i] = static_cast<std::uint8_t>(~rows.Bytes[y * rows.RowBytes + i]);
    const std::string plain = EncodeGroup4Portable(rows.Bytes.data(), rows.RowBytes, rows.RowBytes, rows.RowCount, false);
    EXPECT_TRUE(EncodeGroup4Portable(wider.data() + left, stride, rows.RowBytes, rows.RowCount, true) == plain);
    if (Group4BitInstructionsPresent()) {
        EXPECT_TRUE(EncodeGroup4WithBitInstructions(wider.data() + left, stride, rows.RowBytes, rows.RowCount, true) == plain);
    }
}

// Case names hold spaces and hyphens, so every character that is not a letter or digit becomes '_'
// to form a valid test name.
INSTANTIATE_TEST_SUITE_P(Pictures, Group4Coding, testing::ValuesIn(Cases), [](const testing::TestParamInfo<TCase>& info) {
    std::string name = info.param.Name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// The tile path: the coder and libtiff's codec give the same tile bytes.
TEST(Group4Tile, EncodeTileMatchesLibtiffsCodec)
{
    std::mt19937 random(7);
    // An all-ones tile with up to 20000 single bits cleared at random positions.
    std::vector<std::uint8_t> tile(TileBytes, 0xFF);
    for (int k = 0; k < 20000; ++k)
        tile[random() % TileBytes] &= static_cast<std::uint8_t>(~(1u << (random() % 8)));
    // Each encoder gets its own buffer, so neither sees what the other may have done to its input.
    std::vector<std::uint8_t> copy = tile;
    EXPECT_TRUE(EncodeTile(tile.data(), TTiffCompression::Group4, "t.tif") ==
                EncodeTileWithLibtiff(copy.data(), TTiffCompression::Group4, "t.tif"));
}

} // namespace
