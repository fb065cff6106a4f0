// The picture: the decoder its extension chooses, its pixels, and the 1-bit
// BMP rows read in place against the whole-file decoder.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "base/AtomicFile.h"
#include "PictureCorpus.h"
#include "TempFolder.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"

using namespace mapotvar;
using namespace mapotvar::test;
namespace fs = std::filesystem;

namespace {

// The extension picks the decoder regardless of case. A missing or unknown extension, or content
// that does not fit its extension ("e.jpg" holding GIF bytes), is refused. The dot in "dir.d" does
// not count as an extension.
TEST(Picture, ExtensionChoosesTheDecoder)
{
    // The process id in the folder name keeps parallel test runs apart.
    const fs::path folder = fs::temp_directory_path() / ("mapotvar-picture-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string gif = ReadWholeFile((Corpus / "gif/giflib/treescap.gif").string());
    const std::string jpeg = ReadWholeFile((Corpus / "jpeg/libjpeg-turbo/testorig.jpg").string());
    const struct {
        const char* name;
        const std::string* bytes;
        bool loads;
    } cases[] = {
        {"a.GIF", &gif, true}, {"a.Gif", &gif, true},      {"b.jpg", &jpeg, true}, {"b.JPEG", &jpeg, true},
        {"c", &gif, false},    {"c.png", &gif, false},     {"c.gif.txt", &gif, false}, {"d.bmp", &gif, false},
        {"e.jpg", &gif, false}, {"dir.d/noext", &gif, false},
    };
    for (const auto& c : cases) {
        // Needed for "dir.d/noext", whose parent folder does not exist yet.
        fs::create_directories((folder / c.name).parent_path());
        WriteFileAtomically((folder / c.name).string(), *c.bytes);
        EXPECT_EQ(!Outcome(folder / c.name).starts_with("reject"), c.loads) << c.name << ": " << Outcome(folder / c.name);
    }
    // Outcome catches only EPictureError, so a missing file must fail with that error for this
    // check to pass rather than abort the test.
    EXPECT_TRUE(Outcome(folder / "missing.bmp").starts_with("reject: ")) << Outcome(folder / "missing.bmp");

    // A failed load leaves the picture the caller holds as it was.
    TPicture picture = LoadPicture((folder / "a.GIF").string());
    const int width = picture.Width, height = picture.Height;
    // LoadPicture throws before the assignment runs, so the held picture must keep its size and
    // image.
    EXPECT_THROW(picture = LoadPicture((folder / "d.bmp").string()), EPictureError);
    EXPECT_EQ(picture.Width, width);
    EXPECT_EQ(picture.Height, height);
    EXPECT_EQ(picture.Image.size(), QSize(width, height));
    fs::remove_all(folder);
}

TEST(Picture, PixelsOutsideAreNotBlackAndColoursAreKept)
{
    const TPicture picture = LoadPicture((Corpus / "bmp/generated/near_black_24bit.bmp").string());
    EXPECT_TRUE(picture.IsBlack(0, 0));
    EXPECT_TRUE(picture.IsBlack(7, 0));
    // Negative coordinates and those at or past Width or Height are not black rather than an
    // error.
    for (auto [x, y] : {std::pair{-1, 0}, {8, 0}, {0, 1}, {0, -1}, {picture.Width, picture.Height}})
        EXPECT_FALSE(picture.IsBlack(x, y));
    // A colour one step from black is still reported exactly, not snapped to black.
    EXPECT_EQ(picture.PixelColour(1, 0), qRgb(0, 0, 1));
    EXPECT_EQ(picture.PixelColour(5, 0), qRgb(128, 128, 128));
    // x = 8 is just past the 8-pixel width and reads as white.
    EXPECT_EQ(picture.PixelColour(8, 0), qRgb(255, 255, 255));
}

TEST(Picture, OneBitScanSharesItsMaskWithThePreview)
{
    const TPicture picture = LoadPicture((Corpus / "bmp/generated/drawing_1bit_white_index0.bmp").string());
    // The 1-bit picture's black mask is the image's own pixel buffer, not a separate copy.
    EXPECT_EQ(picture.Image.constBits(), picture.MaskBits);
    int black = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            black += picture.IsBlack(x, y);
            // Every pixel reads as either pure black or pure white, and its colour agrees with
            // IsBlack.
            ASSERT_EQ(picture.PixelColour(x, y), picture.IsBlack(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    // The same black count as the other encodings of this drawing in ChosenOutcomes.
    EXPECT_EQ(black, 14552);
}

// What the whole-file decoder makes of a BMP: the picture, or "reject".
struct TDecoded {
    // Defaults to true, so the empty return on a decoder error means "refused".
    bool Rejected = true;
    QImage Image;
};

TDecoded DecodeWhole(const std::string& bytes)
{
    try {
        // Wrapping the decoded image in TPicture puts it in the same form that LoadPicture
        // returns, so the two can be compared directly.
        return {false, TPicture(DecodeBmp(bytes)).Image};
    } catch (const EPictureError&) {
        return {};
    }
}

void ExpectSamePicture(const QImage& read, const QImage& decoded, const std::string& what)
{
    ASSERT_EQ(read.size(), decoded.size()) << what;
    ASSERT_EQ(read.format(), decoded.format()) << what;
    EXPECT_EQ(read.colorTable(), decoded.colorTable()) << what;
    // Only the pixel-carrying bytes of each row are compared, not the row padding. A 600-pixel
    // 1-bit row gives (600 + 7) / 8 = 75 bytes.
    const auto rowBytes = static_cast<std::size_t>((read.width() * read.depth() + 7) / 8);
    for (int y = 0; y < read.height(); ++y)
        ASSERT_EQ(std::memcmp(read.constScanLine(y), decoded.constScanLine(y), rowBytes), 0) << what << " row " << y;
}

TEST(Picture, BmpRowsReadInPlaceAreWhatTheDecoderMakes)
{
    // 1-bit BMPs take a path of their own, read straight into the picture:
    // every BMP of the collection comes out as the whole file decodes, or both refuse it.
    int plain = 0;
    // Walks every BMP subfolder, including the bad and malformed ones, so refusals must agree as
    // well as pictures.
    for (const auto& entry : fs::recursive_directory_iterator(Corpus / "bmp")) {
        if (entry.path().extension() != ".bmp")
            continue;
        const std::string bytes = ReadWholeFile(entry.path().string());
        const TDecoded decoded = DecodeWhole(bytes);
        // Counts the files that take the in-place 1-bit path, judged from at most the first 64 KiB
        // and the real file size.
        plain += PlainMonoBmpLayout(std::string_view(bytes).substr(0, 1 << 16), bytes.size()).has_value();
        try {
            const TPicture picture = LoadPicture(entry.path().string());
            ASSERT_FALSE(decoded.Rejected) << entry.path();
            ExpectSamePicture(picture.Image, decoded.Image, entry.path().string());
        } catch (const EPictureError&) {
            EXPECT_TRUE(decoded.Rejected) << entry.path();
        }
    }
    // Ensures the in-place path was actually exercised, not only the whole-file decoder.
    EXPECT_GE(plain, 4); // bottom-up, top-down, both colour orders
}

} // namespace

// Gives each test a temporary Folder to write its files into.
class PictureFileTest : public TTempFolderTest {};

TEST_F(PictureFileTest, BmpCutShortIsRefusedAsTheDecoderRefusesIt)
{
    const std::string whole = ReadWholeFile((Corpus / "bmp/generated/drawing_1bit_white_index0.bmp").string());
    ASSERT_TRUE(PlainMonoBmpLayout(whole, whole.size())); // 600 px: rows of 75 bytes and one of padding
    const struct {
        std::size_t size;
        bool refused;
    } cases[] = {
        {whole.size() - 1, false}, // the last row's padding may be missing
        {whole.size() - 76, true},  // a row short
        {200, true},
    };
    // Each case writes the first size bytes of the drawing to a file and to the whole-file
    // decoder. Cutting 1 byte removes only the last row's padding byte, while cutting 76 removes a
    // whole 75-byte row plus its padding.
    for (const auto& c : cases) {
        const fs::path file = Folder / "cut.bmp";
        WriteFileAtomically(file.string(), std::string_view(whole).substr(0, c.size));
        const TDecoded decoded = DecodeWhole(whole.substr(0, c.size));
        ASSERT_EQ(decoded.Rejected, c.refused) << c.size;
        try {
            const TPicture picture = LoadPicture(file.string());
            EXPECT_FALSE(c.refused) << c.size;
            ExpectSamePicture(picture.Image, decoded.Image, std::to_string(c.size));
        } catch (const EPictureError& error) {
            EXPECT_TRUE(c.refused) << c.size;
            // The in-place path's refusal must name the file it read.
            EXPECT_NE(std::string(error.what()).find("cut.bmp"), std::string::npos) << error.what();
        }
    }
}
