#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "base/AtomicFile.h"
#include "TempFolder.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

const fs::path Corpus = fs::path(MAPOTVAR_SOURCE_DIR) / ".." / "shared" / "testdata";

std::string Outcome(const fs::path& file)
{
    try {
        const TPicture picture = LoadPicture(file.string());
        return std::to_string(picture.Width) + "x" + std::to_string(picture.Height) +
               " black=" + std::to_string(picture.BlackCount());
    } catch (const EPictureError& error) {
        return std::string("reject: ") + error.what();
    }
}

bool IsReferenceBlack(QRgb colour) { return colour == qRgba(0, 0, 0, 255); }

// Every pixel of the decoded picture is pure black exactly where the
// reference rendering (made outside this project) is.
void ExpectSameBlack(const fs::path& file, const fs::path& reference)
{
    SCOPED_TRACE(file.string());
    const QImage expected = QImage(QString::fromStdString(reference.string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull()) << reference;
    TPicture picture;
    ASSERT_NO_THROW(picture = LoadPicture(file.string()));
    ASSERT_EQ(picture.Width, expected.width());
    ASSERT_EQ(picture.Height, expected.height());
    int differences = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            differences += picture.IsBlack(x, y) != IsReferenceBlack(expected.pixel(x, y));
    EXPECT_EQ(differences, 0);
}

std::vector<fs::path> Files(const std::string& folder, const std::string& extension)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Corpus / folder))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PictureCorpus, LosslessFilesMatchTheirReferences)
{
    const fs::path drawing = Corpus / "sources" / "drawing.png";
    for (const fs::path& file : Files("bmp/generated", ".bmp"))
        if (file.filename().string().starts_with("drawing_") && file.filename().string().find("grey_square") == std::string::npos)
            ExpectSameBlack(file, drawing);
    for (const char* folder : {"bmp/good", "bmp/questionable"})
        for (const fs::path& file : Files(folder, ".bmp")) {
            const fs::path reference = Corpus / "bmp" / "reference" / (file.stem().string() + ".png");
            // The suite's rgb16faketrns rendering differs from every reader (all count 844 black).
            if (fs::exists(reference) && file.stem() != "rgb16faketrns")
                ExpectSameBlack(file, reference);
        }
    for (const auto& entry : fs::directory_iterator(Corpus / "gif" / "reference")) {
        const std::string name = entry.path().filename().string(); // folder__file.gif.png
        const auto split = name.find("__");
        if (split == std::string::npos)
            continue;
        ExpectSameBlack(Corpus / "gif" / name.substr(0, split) / name.substr(split + 2, name.size() - split - 6),
                        entry.path());
    }
}

TEST(PictureCorpus, JpegDecodesAsLibjpegDoes)
{
    for (const auto& entry : fs::directory_iterator(Corpus / "jpeg" / "reference")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".djpeg.png") || name.find("cmyk") != std::string::npos || name.starts_with("truncated"))
            continue;
        const std::string original = name.substr(0, name.size() - 10);
        for (const char* folder : {"generated", "pillow", "libjpeg-turbo"})
            if (fs::exists(Corpus / "jpeg" / folder / original))
                ExpectSameBlack(Corpus / "jpeg" / folder / original, entry.path());
    }
}

// Files with no pixel reference, and the files where a deliberate choice
// differs from the outside readers, with the outcome we stand by.
TEST(PictureCorpus, ChosenOutcomes)
{
    const struct {
        const char* file;
        const char* outcome; // "WxH black=N", or the start of the rejection
    } cases[] = {
        {"ico/generated/icon32_1bpp.ico", "32x32 black=210"},
        {"ico/generated/icon32_4bpp.ico", "32x32 black=210"},
        {"ico/generated/icon32_8bpp.ico", "32x32 black=210"},
        {"ico/generated/icon32_24bpp.ico", "32x32 black=210"}, // the AND mask applies at 24 bpp too
        {"ico/generated/icon32_32bpp.ico", "32x32 black=210"},
        {"ico/generated/icon32_pillow_bmp_32bpp.ico", "32x32 black=210"},
        {"ico/generated/icon_multi_16_32_48_256.ico", "256x256 "}, // the largest entry
        {"ico/pillow/python.ico", "48x48 "},
        {"bmp/generated/near_black_24bit.bmp", "8x1 black=2"},
        {"bmp/generated/near_black_8bit_palette.bmp", "8x1 black=3"},
        {"bmp/generated/drawing_4bit_grey_square_imagemagick.bmp", "600x400 black=14552"},
        {"bmp/questionable/pal2.bmp", "127x64 "},
        {"bmp/bad/badbitssize.bmp", "127x64 black=5728"}, // wrong size fields, sound pixels
        {"bmp/bad/badfilesize.bmp", "127x64 black=5728"},
        {"bmp/bad/baddens1.bmp", "127x64 black=5728"},
        {"bmp/bad/pal8badindex.bmp", "reject: "},
        {"bmp/bad/badrle.bmp", "reject: "},
        {"bmp/bad/badrle4bis.bmp", "reject: "},
        {"bmp/bad/rletopdown.bmp", "reject: "},
        {"bmp/bad/shortfile.bmp", "reject: "},
        {"bmp/bad/reallybig.bmp", "reject: "},
        {"bmp/bad/badwidth.bmp", "reject: "},
        {"bmp/bad/badplanes.bmp", "reject: "},
        {"bmp/bad/badpalettesize.bmp", "reject: "},
        {"bmp/questionable/rgba64.bmp", "reject: "},
        {"bmp/questionable/rgb24jpeg.bmp", "reject: "},
        {"gif/malformed/bad_version_gif88a.gif", "40x40 "}, // only the "GIF" signature is checked
        {"gif/pillow/zero_width.gif", "reject: "},
        {"gif/pillow/decompression_bomb.gif", "reject: "},
        {"gif/pillow/first_frame_transparency.gif", "75x50"},
        {"jpeg/libjpeg-turbo/monkey12.jpg", "reject: "},
        {"jpeg/malformed/testorig_truncated_half.jpg", "reject: "},
        {"jpeg/pillow/pil_sample_cmyk.jpg", "100x100 black=0"},
        {"ico/malformed/cursor_type_2.ico", "reject: "},
        {"ico/malformed/truncated_in_mask.ico", "reject: "},
        {"ico/pillow/decompression_bomb.ico", "reject: "},
    };
    for (const auto& c : cases) {
        const std::string outcome = Outcome(Corpus / c.file);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.file << ": " << outcome;
    }
}

TEST(PictureCorpus, MalformedFilesFailWithTheirName)
{
    for (const char* folder : {"bmp/malformed", "gif/malformed", "ico/malformed", "jpeg/malformed", "metafile/malformed"}) {
        std::map<std::string, std::string> expected;
        std::ifstream manifest(Corpus / folder / "MANIFEST.tsv");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string file, how, outcome;
            std::getline(fields, file, '\t');
            std::getline(fields, how, '\t');
            std::getline(fields, outcome, '\t');
            if (outcome == "reject")
                expected[file] = outcome;
        }
        ASSERT_FALSE(expected.empty()) << folder;
        for (const auto& [file, outcome] : expected) {
            const std::string result = Outcome(Corpus / folder / file);
            EXPECT_TRUE(result.starts_with("reject: ") && result.find(file) != std::string::npos) << folder << "/" << file << ": " << result;
        }
    }
}

TEST(Picture, ExtensionChoosesTheDecoder)
{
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
        fs::create_directories((folder / c.name).parent_path());
        WriteFileAtomically((folder / c.name).string(), *c.bytes);
        EXPECT_EQ(!Outcome(folder / c.name).starts_with("reject"), c.loads) << c.name << ": " << Outcome(folder / c.name);
    }
    EXPECT_TRUE(Outcome(folder / "missing.bmp").starts_with("reject: ")) << Outcome(folder / "missing.bmp");

    // A failed load leaves the picture the caller holds as it was.
    TPicture picture = LoadPicture((folder / "a.GIF").string());
    const int width = picture.Width, height = picture.Height;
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
    for (auto [x, y] : {std::pair{-1, 0}, {8, 0}, {0, 1}, {0, -1}, {picture.Width, picture.Height}})
        EXPECT_FALSE(picture.IsBlack(x, y));
    EXPECT_EQ(picture.PixelColour(1, 0), qRgb(0, 0, 1));
    EXPECT_EQ(picture.PixelColour(5, 0), qRgb(128, 128, 128));
    EXPECT_EQ(picture.PixelColour(8, 0), qRgb(255, 255, 255));
}

TEST(Picture, OneBitScanSharesItsMaskWithThePreview)
{
    const TPicture picture = LoadPicture((Corpus / "bmp/generated/drawing_1bit_white_index0.bmp").string());
    EXPECT_EQ(picture.Image.constBits(), picture.MaskBits);
    int black = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            black += picture.IsBlack(x, y);
            ASSERT_EQ(picture.PixelColour(x, y), picture.IsBlack(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    EXPECT_EQ(black, 14552);
}

// What the whole-file decoder makes of a BMP: the picture, or "reject".
struct TDecoded {
    bool Rejected = true;
    QImage Image;
};

TDecoded DecodeWhole(const std::string& bytes)
{
    try {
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
    const auto rowBytes = static_cast<std::size_t>((read.width() * read.depth() + 7) / 8);
    for (int y = 0; y < read.height(); ++y)
        ASSERT_EQ(std::memcmp(read.constScanLine(y), decoded.constScanLine(y), rowBytes), 0) << what << " row " << y;
}

TEST(Picture, BmpRowsReadInPlaceAreWhatTheDecoderMakes)
{
    // 1-bit BMPs take a path of their own, read straight into the picture:
    // every BMP of the collection comes out as the whole file decodes, or both refuse it.
    int plain = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Corpus / "bmp")) {
        if (entry.path().extension() != ".bmp")
            continue;
        const std::string bytes = ReadWholeFile(entry.path().string());
        const TDecoded decoded = DecodeWhole(bytes);
        plain += PlainMonoBmpLayout(std::string_view(bytes).substr(0, 1 << 16), bytes.size()).has_value();
        try {
            const TPicture picture = LoadPicture(entry.path().string());
            ASSERT_FALSE(decoded.Rejected) << entry.path();
            ExpectSamePicture(picture.Image, decoded.Image, entry.path().string());
        } catch (const EPictureError&) {
            EXPECT_TRUE(decoded.Rejected) << entry.path();
        }
    }
    EXPECT_GE(plain, 4); // bottom-up, top-down, both colour orders
}

} // namespace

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
            EXPECT_NE(std::string(error.what()).find("cut.bmp"), std::string::npos) << error.what();
        }
    }
}

namespace {

// Share of a's black pixels that have a pixel of b within one pixel that is
// black, or at least dark where b is an antialiased rendering.
double NearShare(const QImage& a, const QImage& b, bool darkCounts)
{
    const auto black = [](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.pixel(x, y) == qRgb(0, 0, 0);
    };
    const auto dark = [&](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
               (darkCounts ? qGray(image.pixel(x, y)) < 128 : image.pixel(x, y) == qRgb(0, 0, 0));
    };
    long total = 0, near = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!black(a, x, y))
                continue;
            ++total;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = dark(b, x + dx, y + dy);
            near += found;
        }
    return total == 0 ? 1 : double(near) / total;
}

TEST(PictureCorpus, MetafilesAgreeWithOutsideRenderings)
{
    // The outside renderers drop pens thinner than a pixel, which the
    // Windows graphics interface (and this program) draws one pixel wide:
    // there only their strokes are checked against ours.
    const struct {
        const char* file;
        const char* reference;
        bool subPixelPens = false;
    } cases[] = {
        {"generated/inkscape_from_svg.emf", "inkscape_from_svg.emf.lo.png"},
        {"generated/inkscape_from_svg.wmf", "inkscape_from_svg.wmf.lo.png"},
        {"generated/libreoffice_from_fodg.emf", "libreoffice_from_fodg.emf.lo.png"},
        {"generated/libreoffice_from_fodg.wmf", "libreoffice_from_fodg.wmf.lo.png"},
        {"generated/libreoffice_from_svg.emf", "libreoffice_from_svg.emf.lo.png"},
        {"generated/libreoffice_from_svg.wmf", "libreoffice_from_svg.wmf.inkscape.png"},
        {"libwmf/2doorvan.wmf", "2doorvan.wmf.lo.png", true},
        {"libwmf/ant.wmf", "ant.wmf.inkscape.png", true},
        {"libwmf/fjftest.wmf", "fjftest.wmf.inkscape.png"},
        {"libwmf/sample2.wmf", "sample2.wmf.inkscape.png"},
        {"pillow/drawing.emf", "drawing.emf.lo.png"},
        {"pillow/drawing.wmf", "drawing.wmf.lo.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TPicture picture;
        ASSERT_NO_THROW(picture = LoadPicture((Corpus / "metafile" / c.file).string()));
        const QImage ours = picture.Image.convertToFormat(QImage::Format_RGB32);
        QImage reference(QString::fromStdString((Corpus / "metafile" / "reference" / c.reference).string()));
        ASSERT_FALSE(reference.isNull());
        reference = reference.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < reference.height(); ++y) // transparent is not black
            for (int x = 0; x < reference.width(); ++x)
                if (qAlpha(reference.pixel(x, y)) != 255)
                    reference.setPixel(x, y, qRgb(255, 255, 255));
        EXPECT_EQ(ours.size(), reference.size());
        EXPECT_GE(NearShare(reference, ours, false), 0.95);
        if (!c.subPixelPens) {
            EXPECT_GE(NearShare(ours, reference, true), 0.95);
        }
    }
}

TEST(PictureCorpus, MetafileChoices)
{
    const struct {
        const char* file;
        const char* outcome;
    } cases[] = {
        {"malformed/emf_named.wmf", "605x454 "}, // one decoder serves both extensions
        {"malformed/wmf_named.emf", "605x454 "},
        {"malformed/wmf_placeable_bad_checksum.wmf", "605x454 "},
        {"malformed/wmf_without_placeable_header.wmf", "1067x800 "}, // window in twips
        {"libwmf/p0000001.wmf", "320x119 "},
        {"libwmf/text.wmf", "reject: "},                 // no header size and no window
        {"malformed/emf_truncated_half.emf", "reject: "}, // no end record: never a silent half drawing
        {"malformed/wmf_truncated_half.wmf", "reject: "},
        {"malformed/emf_header_only.emf", "reject: "},
    };
    for (const auto& c : cases) {
        const std::string outcome = Outcome(Corpus / "metafile" / c.file);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.file << ": " << outcome;
    }
}

} // namespace
