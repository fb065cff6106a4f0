#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstring>
#include <filesystem>

#include "TempFolder.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

const fs::path Corpus = fs::path(MAPOTVAR_SOURCE_DIR) / ".." / "shared" / "testdata";
const fs::path Regressions = fs::path(MAPOTVAR_SOURCE_DIR) / "tests" / "fuzz" / "regressions";

std::string Outcome(QImage (*decode)(std::string_view), std::string_view bytes)
{
    try {
        const TPicture picture(decode(bytes));
        return std::to_string(picture.Width) + "x" + std::to_string(picture.Height);
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

std::string FileOutcome(const fs::path& file)
{
    try {
        const TPicture picture = LoadPicture(file.string());
        return std::to_string(picture.Width) + "x" + std::to_string(picture.Height);
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

// The hand-made samples of each kind of small file that asks for a large
// picture (tests/fuzz/make_bombs.py), each at the most its rule allows:
// refused for the reason of its kind, or, where the rule lets it through, loaded.
TEST(PictureLimits, EachKindOfBombIsDecidedForItsReason)
{
    const struct {
        const char* file;
        const char* outcome; // the start of "WxH", or a part of the refusal
    } cases[] = {
        {"jpeg/bomb-baseline-patched-premature-eoi.jpg", "data končí před koncem obrázku"},
        {"jpeg/bomb-baseline-patched-cut.jpg", "data končí před koncem obrázku"},
        {"jpeg/bomb-progressive-patched.jpg", "data končí před koncem obrázku"},
        {"jpeg/bomb-arithmetic-grey-patched.jpg", "13"}, // zeros after the data are legal there: the size rule holds it
        {"jpeg/bomb-progressive-100-scans.jpg", "více než 64 průchodů"},
        {"jpeg/bomb-progressive-repeated-scans.jpg", "více než 64 průchodů"},
        {"gif/bomb-small-frame-large-screen.gif", "6"},
        {"gif/bomb-wide-code-large-screen.gif", "3"},
        {"gif/bomb-frame-data-cut.gif", "obrazová data GIF"},
        {"ico/bomb-png-entry-blank-2048.ico", "2048x2048"},
        {"ico/bomb-png-entry-chunk-past-end.ico", "PNG v ikoně je zkrácený"},
        {"ico/bomb-png-entry-interlaced-cut.ico", "PNG v ikoně je zkrácený"},
        {"ico/bomb-png-entry-rows-missing.ico", "obrazová data PNG v ikoně jsou zkrácená"},
        {"wmf/bomb-full-rectangles.wmf", "příliš složitý"},
        {"wmf/bomb-hatched-ellipses-wide-pen.wmf", "příliš složitý"},
        {"wmf/bomb-clip-changes.wmf", "příliš složitý"},
        {"wmf/bomb-huge-text.wmf", "příliš složitý"},
        {"wmf/bomb-stretched-bitmaps.wmf", "příliš složitý"},
        {"emf/bomb-full-rectangles.emf", "příliš složitý"},
        {"emf/bomb-long-dashed-lines.emf", "příliš složitý"},
        // A valid drawing its file cannot pay for is too large, not damaged.
        {"emf/large-frame-from-89-bytes.emf", "5222 × 7385 bodů, příliš mnoho pro soubor o 89 bajtech"},
        {"wmf/tall-window-from-876-bytes.wmf", "110 × 317159 bodů, příliš mnoho pro soubor o 876 bajtech"},
    };
    for (const auto& c : cases) {
        const std::string outcome = FileOutcome(Regressions / c.file);
        const bool refused = outcome.starts_with("reject: ");
        const bool expected = refused ? outcome.find(c.outcome) != std::string::npos : outcome.starts_with(c.outcome);
        EXPECT_TRUE(expected) << c.file << ": " << outcome;
    }
}

TEST(PictureLimits, JpegWhoseDataEndsBeforeThePictureIsRefused)
{
    const struct {
        const char* file;
        bool withEndMarker;
        bool loads;
    } cases[] = {
        {"drawing_baseline_q75.jpg", true, false},
        {"drawing_baseline_q75.jpg", false, false},
        {"drawing_progressive.jpg", true, false},
        {"drawing_progressive.jpg", false, false},
        {"drawing_optimized_restart.jpg", true, false},
        // Arithmetic coding may leave out its last zero bytes: a marker there is legal.
        {"drawing_arithmetic.jpg", true, true},
        {"drawing_arithmetic.jpg", false, false},
    };
    for (const auto& c : cases) {
        const std::string whole = ReadWholeFile((Corpus / "jpeg" / "generated" / c.file).string());
        EXPECT_EQ(Outcome(DecodeJpeg, whole), "600x400") << c.file;
        const std::string cut = whole.substr(0, whole.size() * 3 / 5) + (c.withEndMarker ? "\xFF\xD9" : "");
        const std::string outcome = Outcome(DecodeJpeg, cut);
        EXPECT_EQ(outcome.starts_with("reject: soubor JPEG je zkrácený"), !c.loads) << c.file << " " << c.withEndMarker << ": " << outcome;
    }
}

// The first scans of a progressive file, then its end: a valid file of fewer scans.
std::string FirstScans(const std::string& jpeg, int scans)
{
    std::size_t at = 2;
    int seen = 0;
    while (at + 4 <= jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        at += 2 + length; // the scan's entropy-coded data runs to the next marker
        while (at + 1 < jpeg.size()) {
            const auto next = static_cast<unsigned char>(jpeg[at + 1]);
            if (static_cast<unsigned char>(jpeg[at]) == 0xFF && next != 0 && !(next >= 0xD0 && next <= 0xD7))
                break;
            ++at;
        }
        if (++seen == scans)
            return jpeg.substr(0, at) + "\xFF\xD9";
    }
    return jpeg;
}

TEST(PictureLimits, ProgressiveJpegScansAreCounted)
{
    const std::string hundred = ReadWholeFile((Regressions / "jpeg" / "bomb-progressive-100-scans.jpg").string());
    EXPECT_EQ(Outcome(DecodeJpeg, FirstScans(hundred, MaxJpegScans)), "4096x4096");
    const std::string more = Outcome(DecodeJpeg, FirstScans(hundred, MaxJpegScans + 1));
    EXPECT_NE(more.find("více než " + std::to_string(MaxJpegScans) + " průchodů"), std::string::npos) << more;
}

// Both readers of a GIF (giflib's, and ours for LZW code sizes above 8)
// hold the canvas to one rule at its own bytes a pixel: each sample sits at
// its limit, and a screen twice as tall is refused.
TEST(PictureLimits, GifCanvasRuleHoldsForBothReaders)
{
    for (const char* file : {"bomb-small-frame-large-screen.gif", "bomb-wide-code-large-screen.gif"}) {
        std::string gif = ReadWholeFile((Regressions / "gif" / file).string());
        const int height = static_cast<unsigned char>(gif[8]) | static_cast<unsigned char>(gif[9]) << 8;
        EXPECT_EQ(Outcome(DecodeGif, gif), std::to_string(height) + "x" + std::to_string(height)) << file;
        gif[8] = static_cast<char>((2 * height) & 0xFF);
        gif[9] = static_cast<char>((2 * height) >> 8);
        EXPECT_NE(Outcome(DecodeGif, gif).find("nemůže vzniknout"), std::string::npos) << file;
        gif[8] = static_cast<char>((height + 64) & 0xFF); // just past the limit
        gif[9] = static_cast<char>((height + 64) >> 8);
        EXPECT_NE(Outcome(DecodeGif, gif).find("nemůže vzniknout"), std::string::npos) << file;
    }
}

QStringList Messages;
void Capture(QtMsgType, const QMessageLogContext&, const QString& message) { Messages.push_back(message); }

TEST(PictureLimits, IconPngEntryIsJudgedBeforeDecodingAndQuietly)
{
    const std::string icon = ReadWholeFile((Corpus / "ico" / "generated" / "icon256_png.ico").string());
    ASSERT_EQ(Outcome(DecodeIco, icon), "256x256");
    const std::size_t data = icon.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    std::string damaged = icon; // a chunk that fails its checksum
    damaged[data + 20] = static_cast<char>(damaged[data + 20] ^ 0x55);
    std::string badDeflate = damaged; // the same with its checksum mended: libpng would object on the terminal
    const std::size_t length = static_cast<unsigned char>(icon[data - 2]) << 8 | static_cast<unsigned char>(icon[data - 1]);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = data; k < data + 4 + length; ++k) {
        crc ^= static_cast<unsigned char>(badDeflate[k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k)
        badDeflate[data + 4 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    std::string cut = icon.substr(0, data + 10); // inside the image data, the directory told
    const std::uint32_t entryBytes = static_cast<std::uint32_t>(cut.size() - 22);
    std::memcpy(&cut[14], &entryBytes, 4);

    Messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    const std::string damagedOutcome = Outcome(DecodeIco, damaged);
    const std::string badDeflateOutcome = Outcome(DecodeIco, badDeflate);
    const std::string cutOutcome = Outcome(DecodeIco, cut);
    qWarning("after"); // the handler in place before is back
    qInstallMessageHandler(previous);

    EXPECT_TRUE(damagedOutcome.starts_with("reject: obrázek PNG v ikoně je poškozený")) << damagedOutcome;
    EXPECT_TRUE(badDeflateOutcome.starts_with("reject: obrazová data PNG v ikoně jsou poškozená")) << badDeflateOutcome;
    EXPECT_TRUE(cutOutcome.starts_with("reject: obrázek PNG v ikoně je zkrácený")) << cutOutcome;
    EXPECT_EQ(Messages, QStringList{"after"});
}

// A placeable WMF of 1024 x 1024 pixels (4 MiB, the floor of the size rule)
// with count rectangles over the whole picture.
std::string FullRectangles(int count)
{
    const auto word = [](std::string& out, int value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    std::string records;
    for (int k = 0; k < count; ++k)
        for (int value : {7, 0, 0x041B, 1024, 1024, 0, 0}) // size (2 words), RECTANGLE, bottom, right, top, left
            word(records, value);
    for (int value : {3, 0, 0})
        word(records, value);
    std::string file;
    for (int value : {0xCDD7, 0x9AC6, 0, 0, 0, 1024, 1024, 96, 0, 0, 0}) // placeable header, 96 units an inch
        word(file, value);
    for (int value : {1, 9, 0x300}) // header
        word(file, value);
    const int words = static_cast<int>(18 + records.size()) / 2;
    for (int value : {words & 0xFFFF, words >> 16, 0, 7, 0, 0})
        word(file, value);
    return file + records;
}

TEST(PictureLimits, MetafileDrawingWorkIsBounded)
{
    // The budget is ten times the canvas: nine full fills (and their
    // outlines) pass, the tenth is refused before it is drawn.
    EXPECT_EQ(Outcome(DecodeWmf, FullRectangles(9)), "1024x1024");
    const std::string refused = Outcome(DecodeWmf, FullRectangles(10));
    EXPECT_NE(refused.find("metasoubor je příliš složitý"), std::string::npos) << refused;
    EXPECT_NE(refused.find(std::to_string(10 * 1024 * 1024)), std::string::npos) << refused;
}

// A 1-bit BMP whose header claims 256 colours although only two can be used
// and two are stored: where its pixel offset says where the pixels are, it
// loads as other readers load it (the row-by-row reading agrees).
class BmpColourCountTest : public TTempFolderTest {};

std::string MonoBmp(std::uint32_t colorsUsed, std::uint32_t pixelOffset, std::size_t cutTo = std::string::npos)
{
    std::string file(62 + 2 * 4, '\0');
    const auto put32 = [&](std::size_t at, std::uint32_t value) { std::memcpy(&file[at], &value, 4); };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, pixelOffset);
    put32(14, 40);
    put32(18, 8);             // width
    put32(22, 2);             // height
    put32(26, 1 | 1 << 16);   // planes, bits
    put32(46, colorsUsed);
    put32(58, 0x00FFFFFF);    // colour 1 white (colour 0 black)
    file[62] = '\xF0';        // bottom row: four white, four black
    file[66] = '\x0F';        // top row: four black, four white
    return file.substr(0, cutTo);
}

TEST_F(BmpColourCountTest, MoreColoursThanTheDepthIndexes)
{
    const struct {
        std::uint32_t colorsUsed, pixelOffset;
        std::size_t cutTo;
        bool loads;
    } cases[] = {
        {2, 62, std::string::npos, true},
        {256, 62, std::string::npos, true},  // the two usable entries lie before the pixels
        {256, 58, std::string::npos, false}, // the second entry would be a pixel row
        {2, 62, 60, false},                  // cut inside the table
    };
    for (const auto& c : cases) {
        const std::string bytes = MonoBmp(c.colorsUsed, c.pixelOffset, c.cutTo);
        const fs::path file = Folder / "mono.bmp";
        WriteFileAtomically(file.string(), bytes);
        EXPECT_EQ(!Outcome(DecodeBmp, bytes).starts_with("reject"), c.loads) << c.colorsUsed << " " << c.pixelOffset;
        TPicture picture;
        try {
            picture = LoadPicture(file.string());
        } catch (const EPictureError&) {
            EXPECT_FALSE(c.loads) << c.colorsUsed << " " << c.pixelOffset;
            continue;
        }
        ASSERT_TRUE(c.loads) << c.colorsUsed << " " << c.pixelOffset;
        EXPECT_EQ(picture.BlackCount(), 8);
        EXPECT_TRUE(picture.IsBlack(0, 0) && !picture.IsBlack(4, 0) && !picture.IsBlack(0, 1) && picture.IsBlack(4, 1));
    }
}

} // namespace
