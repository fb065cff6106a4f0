// The PNG reader against small files that claim large pictures or chunks, the
// rule for 16-bit samples, and pictures that are not regular files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

#include "TempFolder.h"
#include "base/AtomicFile.h"
#include "picture/StreamDecoders.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

std::string Big32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string Chunk(std::string_view type, std::string_view data)
{
    std::string typed = std::string(type) + std::string(data);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return Big32(static_cast<std::uint32_t>(data.size())) + typed + Big32(crc);
}

std::string Deflated(std::string_view rows)
{
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9);
    out.resize(size);
    return out;
}

// A PNG of the given header whose data are the rows given (filter bytes
// included), deflated; `between` goes between the header and the data.
std::string Png(std::uint32_t width, std::uint32_t height, int depth, int colourType, int interlace, std::string_view rows,
                std::string_view between = {})
{
    const std::string header = Big32(width) + Big32(height) + static_cast<char>(depth) + static_cast<char>(colourType) +
                               std::string(2, '\0') + static_cast<char>(interlace);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + std::string(between) + Chunk("IDAT", Deflated(rows)) +
           Chunk("IEND", "");
}

std::string Outcome(const std::string& bytes)
{
    try {
        TMemorySource source(bytes);
        const TPicture picture = DecodePng(source);
        return std::to_string(picture.Width) + "x" + std::to_string(picture.Height) + " black=" + std::to_string(picture.BlackCount());
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

// Large pictures whose rows are missing are refused: in colour before any
// memory is taken, as their rows cannot come from so few bytes; held as the
// mask at the first row missing, with no table of rows built beforehand, or
// before libpng takes its rows where not even one can come from the file.
TEST(PngReader, SmallFilesClaimingLargePicturesOrChunksAreRefused)
{
    // 32 x 32 palette, then a chunk claiming 1,936,946,036 bytes in a file of 131
    const auto claiming = [](std::string_view type) {
        std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) +
                            Chunk("IHDR", Big32(32) + Big32(32) + std::string("\x08\x03\0\0\0", 5)) +
                            Chunk("PLTE", std::string("\0\0\0\xFF\xFF\xFF", 6)) + Big32(1936946036) + std::string(type);
        bytes.resize(131, '\0');
        return bytes;
    };
    const std::string twoRows(4, '\0');
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Expected;
    } cases[] = {
        {"1 x 5e8 1-bit", Png(1, 500000000, 1, 0, 0, twoRows), "Not enough image data"},
        {"1 x 5e8 1-bit, Adam7", Png(1, 500000000, 1, 0, 1, twoRows), "Not enough image data"},
        // libpng's two rows alone would be 512 MiB
        {"2^31 - 33 x 1 1-bit", Png(2147483615, 1, 1, 0, 0, twoRows), "řádek obrázku 2147483615 × 1 bodů nemůže vzniknout z "},
        {"1 x 2^30 RGB", Png(1, 1u << 30, 8, 2, 0, twoRows), "1 × 1073741824 bodů nemůže vzniknout z "},
        {"1 x 2^30 RGB, Adam7", Png(1, 1u << 30, 8, 2, 1, twoRows), "1 × 1073741824 bodů nemůže vzniknout z "},
        // 2^30 pixels of 16-bit RGBA: 8 GiB of rows
        {"32768 x 32768 RGBA 16-bit", Png(32768, 32768, 16, 6, 0, twoRows), "nemůže vzniknout"},
        {"unknown chunk of 1.9 GB", claiming("ziPs"), "soubor PNG je zkrácený"},
        {"text of 1.9 GB", claiming("tEXt"), "soubor PNG je zkrácený"},
        {"compressed text of 1.9 GB", claiming("zTXt"), "soubor PNG je zkrácený"},
        {"palette suggestion of 1.9 GB", claiming("sPLT"), "soubor PNG je zkrácený"},
    };
    for (const auto& c : cases) {
        const std::string outcome = Outcome(c.Bytes);
        EXPECT_TRUE(outcome.starts_with("reject: ") && outcome.find(c.Expected) != std::string::npos) << c.Name << ": " << outcome;
    }
    // Chunks we do not know are skipped whatever their content; the picture reads.
    const std::string blackRow("\0\0", 2);
    EXPECT_EQ(Outcome(Png(1, 1, 8, 0, 0, blackRow, Chunk("ziPs", std::string(100000, 'x')))), "1x1 black=1");
}

// Rows as long as deflate can make them from a file pass, however blank the
// page: 1,032 bytes a byte at most, counted at the file's own bits a pixel.
// (A blank 8-bit page, all index 0, reaches 1,024 a file byte here.)
TEST(PngReader, BlankPagesAtDeflatesBestPass)
{
    for (const int depth : {2, 8}) {
        const std::uint32_t width = 4800, height = 4000;
        const std::string rows(std::size_t(height) * (1 + width * depth / 8), '\0');
        const std::string png = Png(width, height, depth, 3, 0, rows, Chunk("PLTE", "\xFF\xFF\xFF"));
        SCOPED_TRACE(depth);
        EXPECT_GT(rows.size() / png.size(), 1000u);
        EXPECT_EQ(Outcome(png), "4800x4000 black=0");
    }
}

// A 16-bit sample counts as its 8-bit colour v * 255 / 65535 rounded, so
// black is 0 to 128.
TEST(PngReader, SixteenBitSamplesAreBlackUpTo128)
{
    const std::string row("\0\0\x80\0\x81\xFF\xFF", 7); // filter, then 128, 129, 65535
    std::string rows = row;
    rows.insert(1, std::string("\0\0", 2)); // 0 first
    const TPicture grey = [&] {
        const std::string bytes = Png(4, 1, 16, 0, 0, rows);
        TMemorySource source(bytes);
        return DecodePng(source);
    }();
    EXPECT_TRUE(grey.IsBlack(0, 0));
    EXPECT_TRUE(grey.IsBlack(1, 0));
    EXPECT_FALSE(grey.IsBlack(2, 0));
    EXPECT_FALSE(grey.IsBlack(3, 0));
    // RGB: black only where every sample is 128 or less.
    const std::string rgb = std::string(1, '\0') + std::string("\0\x80\0\x80\0\x80", 6) + std::string("\0\x80\0\x81\0\x80", 6);
    const TPicture colour = [&] {
        const std::string bytes = Png(2, 1, 16, 2, 0, rgb);
        TMemorySource source(bytes);
        return DecodePng(source);
    }();
    EXPECT_TRUE(colour.IsBlack(0, 0));
    EXPECT_FALSE(colour.IsBlack(1, 0));
}

class NotRegularFiles : public TTempFolderTest {};

// A device or a pipe named as a picture is refused before anything is read
// from it (a pipe with no writer would block the open, /dev/zero never ends).
TEST_F(NotRegularFiles, AreRefusedBeforeReading)
{
    const std::string png = Png(1, 1, 8, 0, 0, std::string(2, '\0'));
    WriteFileAtomically((Folder / "real.png").string(), png);
    for (const char* extension : {"bmp", "jpg", "gif", "ico", "wmf", "emf", "png", "tif"}) {
        const fs::path device = Folder / (std::string("zero.") + extension);
        const fs::path pipe = Folder / (std::string("pipe.") + extension);
        fs::create_symlink("/dev/zero", device);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        for (const auto& [file, kind] : {std::pair{device, "(zařízení)"}, std::pair{pipe, "(roura)"}}) {
            try {
                (void)LoadPicture(file.string());
                ADD_FAILURE() << file << " loaded";
            } catch (const EPictureError& error) {
                const std::string text = error.what();
                EXPECT_NE(text.find(file.string() + " nelze načíst: není to obyčejný soubor " + kind), std::string::npos) << text;
            }
        }
    }
    // A link to a regular file is read as that file.
    fs::create_symlink(Folder / "real.png", Folder / "link.png");
    EXPECT_EQ(LoadPicture((Folder / "link.png").string()).Width, 1);
}

} // namespace
