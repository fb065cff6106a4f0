// TIFF and PNG pictures, 1-bit pictures held as the mask alone, and the size
// and memory rules that come with them.

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tiffio.h>

#include "TempFolder.h"
#include "base/AtomicFile.h"
#include "base/HugePageMemory.h"
#include "picture/StreamDecoders.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

const fs::path Corpus = fs::path(MAPOTVAR_SOURCE_DIR) / ".." / "shared" / "testdata";

// FNV-1a 64 of the mask's rows packed most significant bit first, as
// tools/scan_expectations.py hashes GDAL's black pixels.
std::string Described(const TPicture& picture)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; x += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k)
                byte |= (picture.IsBlack(x + k, y) ? 1u : 0u) << (7 - k);
            hash = (hash ^ byte) * 0x100000001b3u;
        }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(picture.Width) + "x" + std::to_string(picture.Height) + " black=" + std::to_string(picture.BlackCount()) +
           " mask=" + text;
}

std::string Outcome(const fs::path& file)
{
    try {
        return Described(LoadPicture(file.string()));
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

TEST(ScanCorpus, EveryTiffAndPngGivesTheBlackOfAnIndependentDecoder)
{
    // Where we stand apart from GDAL, and why.
    const std::map<std::string, std::string> chosen = {
        // Floating-point samples carry no colours to judge black by.
        {"tiff/test_float64_predictor2_be_lzw.tif", "reject: "},
        {"tiff/test_float64_predictor2_le_lzw.tif", "reject: "},
        // A chain of pages looping back is a damaged file (GDAL reads the first page).
        {"tiff/test_ifd_loop_subifd.tif", "reject: "},
        {"tiff/test_ifd_loop_to_first.tif", "reject: "},
        {"tiff/test_ifd_loop_to_self.tif", "reject: "},
        // LogLuv: libtiff turns the luminance into colours, GDAL gives the raw values.
        {"tiff/logluv-3c-16b.tiff", "1x1 black=1 "},
    };
    std::ifstream table(fs::path(MAPOTVAR_SOURCE_DIR) / "tests" / "ScanPictures.tsv");
    std::string line;
    int files = 0, loaded = 0;
    // What the libraries have to say goes into our messages, never to stderr.
    std::fflush(stderr);
    const fs::path said = fs::temp_directory_path() / ("mapotvar-stderr-" + std::to_string(getpid()));
    const int saved = dup(2), capture = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(capture, 2);
    while (std::getline(table, line)) {
        const auto tab = line.find('\t');
        const std::string file = line.substr(0, tab), expected = line.substr(tab + 1);
        const std::string outcome = Outcome(Corpus / file);
        ++files;
        if (const auto choice = chosen.find(file); choice != chosen.end())
            EXPECT_TRUE(outcome.starts_with(choice->second)) << file << ": " << outcome;
        else if (expected == "unreadable")
            EXPECT_TRUE(outcome.starts_with("reject: ") && outcome.find(file.substr(file.find('/') + 1)) != std::string::npos)
                << file << ": " << outcome;
        else
            EXPECT_EQ(outcome, expected) << file;
        loaded += !outcome.starts_with("reject");
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved), close(capture);
    EXPECT_EQ(ReadWholeFile(said.string()), "");
    fs::remove(said);
    EXPECT_EQ(files, 206);
    EXPECT_GE(loaded, 180);
}

// What each decoder makes of bytes in memory: the picture, or "reject".
std::string Decoded(TPicture (*decode)(TByteSource&, bool), std::string_view bytes, bool allowMask)
{
    try {
        TMemorySource source(bytes);
        return Described(decode(source, allowMask));
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

// A 1-bit TIFF written by libtiff: the given compression, strips or tiles,
// photometric, orientation, and index 0 white where a palette is asked for.
std::string OneBitTiff(const fs::path& file, int width, int height, std::uint16_t compression, bool tiled,
                       std::uint16_t photometric, std::uint16_t orientation = ORIENTATION_TOPLEFT)
{
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    std::uint16_t red[2] = {65535, 0}, green[2] = {65535, 0}, blue[2] = {65535, 0};
    if (photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue);
    // A diagonal band and a frame: asymmetric, so flips and shifts show.
    const auto bit = [&](int x, int y) { return x == 0 || y == 0 || (x - 2 * y) % 17 == 0 || (x + y) % 29 < 3; };
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    if (!tiled) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7);
        std::vector<std::uint8_t> row(rowBytes);
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < width; ++x)
                row[x / 8] |= bit(x, y) << (7 - x % 8);
            TIFFWriteScanline(tiff, row.data(), y, 0);
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(16 * 2);
        for (int y0 = 0; y0 < height; y0 += 16)
            for (int x0 = 0; x0 < width; x0 += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        tile[y * 2 + x / 8] |= bit(x0 + x, y0 + y) << (7 - x % 8);
                TIFFWriteTile(tiff, tile.data(), x0, y0, 0, 0);
            }
    }
    TIFFClose(tiff);
    return ReadWholeFile(file.string());
}

class ScanFiles : public TTempFolderTest {};

TEST_F(ScanFiles, OneBitPicturesThroughTheMaskAsThroughColours)
{
    std::vector<std::pair<std::string, std::string>> pictures; // name, bytes
    const struct {
        std::uint16_t compression;
        bool tiled;
        std::uint16_t photometric, orientation;
    } made[] = {
        {COMPRESSION_CCITTFAX4, false, PHOTOMETRIC_MINISWHITE, ORIENTATION_TOPLEFT},
        {COMPRESSION_CCITTFAX3, false, PHOTOMETRIC_MINISBLACK, ORIENTATION_TOPLEFT},
        {COMPRESSION_PACKBITS, true, PHOTOMETRIC_PALETTE, ORIENTATION_TOPLEFT}, // index 0 white
        {COMPRESSION_LZW, false, PHOTOMETRIC_MINISWHITE, ORIENTATION_BOTLEFT},
        {COMPRESSION_ADOBE_DEFLATE, true, PHOTOMETRIC_MINISBLACK, ORIENTATION_BOTLEFT},
    };
    int k = 0;
    for (const auto& m : made) {
        const fs::path file = Folder / ("made" + std::to_string(k++) + ".tif");
        pictures.emplace_back(file.string(), OneBitTiff(file, 45, 37, m.compression, m.tiled, m.photometric, m.orientation));
    }
    for (const char* name : {"tiff/miniswhite-1c-1b.tiff", "tiff/palette-1c-1b.tiff", "tiff/testfax4.tiff"})
        pictures.emplace_back(name, ReadWholeFile((Corpus / name).string()));
    for (const auto& [name, bytes] : pictures) {
        const std::string masked = Decoded(DecodeTiff, bytes, true);
        EXPECT_FALSE(masked.starts_with("reject")) << name << ": " << masked;
        EXPECT_EQ(masked, Decoded(DecodeTiff, bytes, false)) << name;
    }
    for (const char* name : {"basn0g01.png", "basi0g01.png", "basn3p01.png", "basi3p01.png", "s01n3p01.png", "s04i3p01.png", "tbbn0g04.png"}) {
        const std::string bytes = ReadWholeFile((Corpus / "png" / name).string());
        EXPECT_EQ(Decoded(DecodePng, bytes, true), Decoded(DecodePng, bytes, false)) << name;
    }
    // Both kinds of 1-bit file go into the mask: it is the picture the preview draws.
    const TPicture tiff = LoadPicture(pictures[2].first);
    EXPECT_EQ(tiff.Image.format(), QImage::Format_Mono);
    EXPECT_EQ(tiff.Image.constBits(), tiff.MaskBits);
    EXPECT_FALSE(tiff.IsBlack(5, 1));
    EXPECT_TRUE(tiff.IsBlack(0, 5)); // the frame, index 1 of the palette
    const TPicture png = LoadPicture((Corpus / "png/basn0g01.png").string());
    EXPECT_EQ(png.Image.constBits(), png.MaskBits);
}

// A file that claims more than memory holds is refused at once, naming the
// size and the memory; one cut short is refused, never read past its end.
TEST_F(ScanFiles, HugeClaimsAndCutFilesAreRefused)
{
    SetMemoryAllowance(std::size_t(64) << 20);
    struct TReset {
        ~TReset() { SetMemoryAllowance(0); }
    } reset;
    const fs::path tiff = Folder / "huge.tif";
    {
        TIFF* out = TIFFOpen(tiff.c_str(), "w");
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 100000);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, 100000);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 100000);
        std::vector<std::uint8_t> row(12500);
        TIFFWriteScanline(out, row.data(), 0, 0); // one row: the rest is claimed only
        TIFFClose(out);
    }
    // PNG: a header for 100000 x 100000 1-bit grey, then the first chunk of rows.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&](std::string_view type, std::string_view data) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png += static_cast<char>(data.size() >> shift);
        const std::size_t start = png.size();
        png.append(type), png.append(data);
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t k = start; k < png.size(); ++k) {
            crc ^= static_cast<unsigned char>(png[k]);
            for (int b = 0; b < 8; ++b)
                crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            png += static_cast<char>(~crc >> shift);
    };
    chunk("IHDR", std::string_view("\0\x01\x86\xA0\0\x01\x86\xA0\x01\0\0\0\0", 13));
    chunk("IDAT", "x");
    WriteFileAtomically((Folder / "huge.png").string(), png);
    // BMP: a 1-bit header for the same, and a 24-bit one for an A0 sheet at
    // 1200 dpi whose 279 MB body is a hole in a sparse file.
    const auto bmpHeader = [](std::int32_t width, std::int32_t height, std::uint16_t bits) {
        std::string bytes(62, '\0');
        bytes[0] = 'B', bytes[1] = 'M';
        const auto put = [&](std::size_t at, std::uint32_t value, int size) {
            for (int k = 0; k < size; ++k)
                bytes[at + k] = static_cast<char>(value >> (8 * k));
        };
        put(10, 62, 4), put(14, 40, 4), put(18, width, 4), put(22, height, 4), put(26, 1, 2), put(28, bits, 2);
        put(58, 0xFFFFFF, 4);
        return bytes;
    };
    WriteFileAtomically((Folder / "huge.bmp").string(), bmpHeader(100000, 100000, 1));
    WriteFileAtomically((Folder / "a0.bmp").string(), bmpHeader(39732, 56173, 24));
    fs::resize_file(Folder / "a0.bmp", 62 + 39732ull * 3 * 56173);
    for (const char* name : {"huge.tif", "huge.png", "huge.bmp"}) {
        const auto start = std::chrono::steady_clock::now();
        const std::string outcome = Outcome(Folder / name);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name; // no pixel decoded
        EXPECT_NE(outcome.find("100000 × 100000 bodů potřebuje 1250 MB paměti, k dispozici je jen 68 MB"), std::string::npos)
            << name << ": " << outcome;
    }
    SetMemoryAllowance(std::size_t(1) << 40);
    const std::string a0 = Outcome(Folder / "a0.bmp");
    EXPECT_NE(a0.find("39732 × 56173 bodů je příliš velký"), std::string::npos) << a0;

    // Cut short anywhere: refused with the file's name, or the picture whole
    // where what is cut off is not part of it (a last padding byte).
    for (const char* name : {"tiff/testfax4.tiff", "tiff/quad-tile.jpg.tiff", "tiff/lzw-single-strip.tiff", "png/basn0g01.png",
                             "png/basi2c16.png"}) {
        const std::string whole = ReadWholeFile((Corpus / name).string());
        const std::string wholeOutcome = Outcome(Corpus / name);
        for (const std::size_t size : {std::size_t(0), std::size_t(8), whole.size() / 3, whole.size() - 1}) {
            const fs::path cut = Folder / ("cut" + fs::path(name).extension().string());
            WriteFileAtomically(cut.string(), std::string_view(whole).substr(0, size));
            const std::string outcome = Outcome(cut);
            EXPECT_TRUE((outcome.starts_with("reject: ") && outcome.find(cut.filename().string()) != std::string::npos) ||
                        (size == whole.size() - 1 && outcome == wholeOutcome))
                << name << " cut to " << size << ": " << outcome;
        }
    }
}

TEST(Picture, CopiesShareThePixelsAndAMovedPictureIsEmpty)
{
    TPicture picture = LoadPicture((Corpus / "tiff/miniswhite-1c-1b.tiff").string());
    const std::int64_t black = picture.BlackCount();
    const TPicture copy = picture;
    EXPECT_EQ(copy.MaskBits, picture.MaskBits); // shared, not copied
    TPicture moved = std::move(picture);
    EXPECT_EQ(moved.MaskBits, copy.MaskBits);
    EXPECT_EQ(moved.BlackCount(), black);
    EXPECT_EQ(picture.MaskBits, nullptr); // NOLINT: the moved-from state is what is tested
    EXPECT_EQ(picture.Width, 0);
    EXPECT_FALSE(picture.IsBlack(0, 0));
    picture = copy;
    EXPECT_EQ(picture.BlackCount(), black);
    moved = TPicture();
    EXPECT_EQ(moved.MaskBits, nullptr);
    EXPECT_EQ(copy.BlackCount(), black);
}

TEST(Picture, SizesQtCannotHoldAreRefusedBeforeMemoryIsTaken)
{
    // A row of 70,000,000 colour pixels: Qt holds no row above INT_MAX bits.
    try {
        (void)AllocateImage(70000000, 1, QImage::Format_ARGB32);
        FAIL();
    } catch (const EPictureError& error) {
        EXPECT_NE(std::string(error.what()).find("70000000 × 1 bodů je příliš široký"), std::string::npos) << error.what();
    }
    // The same width as a 1-bit mask is a row Qt holds.
    EXPECT_EQ(AllocateImage(70000000, 1, QImage::Format_Mono).width(), 70000000);
}

} // namespace
