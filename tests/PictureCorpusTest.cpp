// Every picture of the outside collection against its reference rendering
// or the outcome we stand by: BMP, GIF, JPEG, ICO and the metafiles.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "PictureCorpus.h"
#include "picture/Picture.h"

using namespace mapotvar;
using namespace mapotvar::test;
namespace fs = std::filesystem;

namespace {

// Only a fully opaque pure black counts. A near-black or partly transparent pixel of the reference
// counts as not black, so near-black pixels in a file must not turn black in decoding.
bool IsReferenceBlack(QRgb colour) { return colour == qRgba(0, 0, 0, 255); }

// Every pixel of the decoded picture is pure black exactly where the
// reference rendering (made outside this project) is.
void ExpectSameBlack(const fs::path& file, const fs::path& reference)
{
    SCOPED_TRACE(file.string());
    // Converting to ARGB32 makes pixel() return the alpha as well as the colour, whatever the
    // PNG's own format (palette, grey, RGB). A missing or unreadable reference gives a null image
    // and stops this helper.
    const QImage expected = QImage(QString::fromStdString(reference.string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull()) << reference;
    TPicture picture;
    // The ASSERTs here end only this helper call, so the callers' loops go on to the next file and
    // each bad file is reported separately.
    ASSERT_NO_THROW(picture = LoadPicture(file.string()));
    // The sizes must agree before the pixel loop, which walks the reference's dimensions and reads
    // the same coordinates from both pictures.
    ASSERT_EQ(picture.Width, expected.width());
    ASSERT_EQ(picture.Height, expected.height());
    // Mismatches are counted rather than asserted per pixel, so a wrong file reports one total
    // instead of thousands of failures. Each pixel where exactly one side is black adds 1.
    int differences = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            differences += picture.IsBlack(x, y) != IsReferenceBlack(expected.pixel(x, y));
    EXPECT_EQ(differences, 0);
}

// Lists only the folder's direct entries whose extension equals the given one exactly, including
// the dot and its case. The list is sorted because directory order is unspecified, so failures
// come in the same order on every run.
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
    // All generated drawing_ BMPs share this one reference. The grey_square variants are left out
    // here and are checked by their black count in ChosenOutcomes.
    const fs::path drawing = Corpus / "sources" / "drawing.png";
    for (const fs::path& file : Files("bmp/generated", ".bmp"))
        if (file.filename().string().starts_with("drawing_") && file.filename().string().find("grey_square") == std::string::npos)
            ExpectSameBlack(file, drawing);
    for (const char* folder : {"bmp/good", "bmp/questionable"})
        for (const fs::path& file : Files(folder, ".bmp")) {
            // The reference is found by stem: bmp/good/pal8.bmp is compared with
            // bmp/reference/pal8.png. A file with no such PNG is not compared here.
            const fs::path reference = Corpus / "bmp" / "reference" / (file.stem().string() + ".png");
            // The suite's rgb16faketrns rendering differs from every reader (all count 844 black).
            if (fs::exists(reference) && file.stem() != "rgb16faketrns")
                ExpectSameBlack(file, reference);
        }
    // GIF references are named folder__file.gif.png and live in one folder for all sources.
    for (const auto& entry : fs::directory_iterator(Corpus / "gif" / "reference")) {
        const std::string name = entry.path().filename().string(); // folder__file.gif.png
        const auto split = name.find("__");
        // Entries without the double underscore are skipped.
        if (split == std::string::npos)
            continue;
        // The length name.size() - split - 6 drops the two underscores and ".png". For
        // "giflib__treescap.gif.png" (24 characters, split 6) this is substr(8, 12), which gives
        // "treescap.gif" in folder "giflib".
        ExpectSameBlack(Corpus / "gif" / name.substr(0, split) / name.substr(split + 2, name.size() - split - 6),
                        entry.path());
    }
}

TEST(PictureCorpus, JpegDecodesAsLibjpegDoes)
{
    // JPEG references end in ".djpeg.png". CMYK and truncated ones are skipped here: the CMYK
    // sample and the truncated file have chosen outcomes in ChosenOutcomes instead.
    for (const auto& entry : fs::directory_iterator(Corpus / "jpeg" / "reference")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".djpeg.png") || name.find("cmyk") != std::string::npos || name.starts_with("truncated"))
            continue;
        // Removes the 10 characters of ".djpeg.png": "testorig.jpg.djpeg.png" becomes
        // "testorig.jpg".
        const std::string original = name.substr(0, name.size() - 10);
        // The same file name may exist in several source folders, and every copy found is compared
        // with the one reference.
        for (const char* folder : {"generated", "pillow", "libjpeg-turbo"})
            if (fs::exists(Corpus / "jpeg" / folder / original))
                ExpectSameBlack(Corpus / "jpeg" / folder / original, entry.path());
    }
}

// Files with no pixel reference, and the files where a deliberate choice
// differs from the outside readers, with the outcome we stand by.
TEST(PictureCorpus, ChosenOutcomes)
{
    // These cases are matched by prefix. "256x256 " checks only the size, and its trailing space
    // keeps "256x2560" from matching. "reject: " checks only that the file was refused, not the
    // message.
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
    // Every case is tried, and a failure prints the full outcome next to the file name.
    for (const auto& c : cases) {
        const std::string outcome = Outcome(Corpus / c.file);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.file << ": " << outcome;
    }
}

TEST(PictureCorpus, MalformedFilesFailWithTheirName)
{
    // Each malformed folder carries a MANIFEST.tsv. Its lines hold file, how and outcome separated
    // by tabs, and only rows whose third field is exactly "reject" are collected.
    for (const char* folder : {"bmp/malformed", "gif/malformed", "ico/malformed", "jpeg/malformed", "metafile/malformed"}) {
        // A map drops duplicate file names and keeps the checks in sorted order.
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
        // A missing or unreadable manifest yields no lines and fails here. That ASSERT ends the
        // whole test, so later folders go unchecked.
        ASSERT_FALSE(expected.empty()) << folder;
        for (const auto& [file, outcome] : expected) {
            const std::string result = Outcome(Corpus / folder / file);
            // Besides refusing, the message must contain the file's name, which Outcome passes in
            // as part of the full path.
            EXPECT_TRUE(result.starts_with("reject: ") && result.find(file) != std::string::npos) << folder << "/" << file << ": " << result;
        }
    }
}

// Share of a's black pixels that have a pixel of b within one pixel that is
// black, or at least dark where b is an antialiased rendering.
double NearShare(const QImage& a, const QImage& b, bool darkCounts)
{
    // Coordinates outside the image count as not black, so the neighbourhood search at the edges
    // never reads out of range.
    const auto black = [](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.pixel(x, y) == qRgb(0, 0, 0);
    };
    // With darkCounts, any pixel whose grey level is below 128 is accepted, which tolerates the
    // antialiased edges of an outside rendering. Otherwise only exact black counts.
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
            // Searches the 3×3 neighbourhood around each black pixel of a and stops at the first
            // hit. For example, if 960 of a's 1000 black pixels find one, the share is 0.96.
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = dark(b, x + dx, y + dy);
            near += found;
        }
    // An image with no black pixels scores 1, so it passes any threshold.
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
        // Marks drawings whose thin pens the outside renderers drop. For these only the
        // reference-to-ours direction is checked.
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
        // RGB32 makes every pixel opaque, so its pure black equals qRgb(0, 0, 0) as NearShare
        // compares it.
        const QImage ours = picture.Image.convertToFormat(QImage::Format_RGB32);
        QImage reference(QString::fromStdString((Corpus / "metafile" / "reference" / c.reference).string()));
        ASSERT_FALSE(reference.isNull());
        reference = reference.convertToFormat(QImage::Format_ARGB32);
        // Every pixel that is not fully opaque, including half-transparent black edges, becomes
        // white, so it is neither black nor dark in either direction.
        for (int y = 0; y < reference.height(); ++y) // transparent is not black
            for (int x = 0; x < reference.width(); ++x)
                if (qAlpha(reference.pixel(x, y)) != 255)
                    reference.setPixel(x, y, qRgb(255, 255, 255));
        // EXPECT rather than ASSERT: NearShare checks bounds on its second image, so differently
        // sized renderings can still be compared.
        EXPECT_EQ(ours.size(), reference.size());
        // Each black pixel of the reference must have black in ours within one pixel, for at least
        // 95% of them.
        EXPECT_GE(NearShare(reference, ours, false), 0.95);
        // The reverse direction accepts a dark reference pixel near each of our black pixels. It
        // is skipped for sub-pixel pens, whose one-pixel strokes have no counterpart in the
        // reference.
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
    // The same prefix rule as ChosenOutcomes, with paths under the metafile folder.
    for (const auto& c : cases) {
        const std::string outcome = Outcome(Corpus / "metafile" / c.file);
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.file << ": " << outcome;
    }
}

} // namespace
