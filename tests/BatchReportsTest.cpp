// What mapotvar-batch tells of its sheets: the run reports (beside the
// output or on stdout, names that are not UTF-8 included) and the memory a
// sheet is estimated to take.
#include <gtest/gtest.h>

#include "BatchSheets.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <sstream>

#include "app/SheetEstimate.h"
#include "base/AtomicFile.h"
#include "geometry/Plausibility.h"
#include "project/ProjectFile.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

using namespace mapotvar::test;

std::string Sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Black pixels of a 1-bit BMP as the program writes it (0 bits black, rows padded to 4 bytes).
std::int64_t BlackInBmp(const std::string& bmp)
{
    const auto number = [&](int at) { return std::int32_t(std::uint8_t(bmp[at]) | std::uint8_t(bmp[at + 1]) << 8 | std::uint8_t(bmp[at + 2]) << 16 | std::uint8_t(bmp[at + 3]) << 24); };
    const std::int32_t W = number(18), H = number(22);
    const std::size_t stride = (W + 31) / 32 * 4;
    std::int64_t black = 0;
    for (std::int32_t y = 0; y < H; ++y)
        for (std::int32_t x = 0; x < W; ++x)
            black += !(std::uint8_t(bmp[62 + y * stride + x / 8]) & (0x80 >> (x % 8)));
    return black;
}

TEST_F(BatchSheets, ReportsTellWhatTheRunDid)
{
    // B's grid X 27 m off: still runs, with a warning; C and B's grids swapped in X and Y: mirrored.
    const std::string typo = Project("typo", [](TProjectState& s) { s.JtskB.X += 27; });
    const std::string mirrored = Project("mirrored", [](TProjectState& s) {
        for (TRealPoint* point : {&s.JtskA, &s.JtskB, &s.JtskC})
            *point = {point->Y - 1045000 + 740300, point->X - 740300 + 1045000};
    });
    const TBatchResult result = Batch({"-q", "--report", "-j", "2", typo, mirrored});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("typo.mvp: body A, B, C deformují list (poměr měřítek os"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("list je zrcadlený"), std::string::npos) << result.err;

    for (const std::string name : {"typo", "mirrored"}) {
        TProjectState state;
        NewProject(state);
        state.ProjectFileName = (Folder / (name + ".mvp")).string();
        ASSERT_TRUE(ReadProjectFile(state));
        QJsonParseError error{};
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(Bytes(name + ".json")), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << name;

        EXPECT_EQ(report["project"].toString().toStdString(), state.ProjectFileName);
        EXPECT_TRUE(report["succeeded"].toBool());
        const QJsonObject picture = report["picture"].toObject();
        EXPECT_EQ(picture["width"].toInt(), 1200);
        EXPECT_EQ(picture["sha256"].toString().toStdString(), Sha256(ReadWholeFile(state.PictureFileName)));
        const QJsonArray points = report["control_points"].toArray();
        ASSERT_EQ(points.size(), 3);
        EXPECT_EQ(points[1].toObject()["name"].toString(), "103");
        EXPECT_EQ(points[1].toObject()["grid"].toArray()[0].toDouble(), state.JtskB.X);
        EXPECT_EQ(points[2].toObject()["picture"].toArray()[1].toDouble(), state.ImgC.Y);

        // Coefficients and figures to the last bit: the shortest text of a double reads back as that double.
        TMapotvar toPicture, toGrid;
        toPicture.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
        toGrid.Define(state.ImgA, state.ImgB, state.ImgC, state.JtskA, state.JtskB, state.JtskC);
        const QJsonObject forward = report["grid_to_picture"].toObject(), backward = report["picture_to_grid"].toObject();
        EXPECT_EQ(forward["xx"].toDouble(), toPicture.XX);
        EXPECT_EQ(forward["y0"].toDouble(), toPicture.Y0);
        EXPECT_EQ(backward["xy"].toDouble(), toGrid.XY);
        EXPECT_EQ(backward["x0"].toDouble(), toGrid.X0);
        const TPlausibility figures = PlausibilityOf(toGrid);
        const QJsonObject plausibility = report["plausibility"].toObject();
        EXPECT_EQ(plausibility["scale_ratio"].toDouble(), figures.ScaleRatio);
        EXPECT_EQ(plausibility["skew_degrees"].toDouble(), figures.SkewDegrees);
        EXPECT_EQ(plausibility["mirrored"].toBool(), name == "mirrored");
        EXPECT_TRUE(plausibility["beyond_limits"].toBool());
        if (name == "typo") {
            EXPECT_GT(plausibility["scale_deviation_percent"].toDouble(), ScaleRatioLimitPercent);
        }

        EXPECT_EQ(report["crop"].toObject()["x_to"].toDouble(), state.XDo);
        EXPECT_EQ(report["pixels_per_metre"].toInt(), 4);
        EXPECT_EQ(report["width"].toInt(), 1920);
        const std::string output = Bytes(name + ".bmp");
        EXPECT_EQ(report["black_pixels"].toInteger(), BlackInBmp(output));
        EXPECT_GT(report["black_pixels_from_picture"].toInteger(), 0);
        EXPECT_LT(report["black_pixels_from_picture"].toInteger(), report["black_pixels"].toInteger());
        EXPECT_FALSE(report["stopped"].toBool());
        EXPECT_GE(report["wall_seconds"].toDouble(), 0);
        const QJsonObject written = report["output"].toObject();
        EXPECT_EQ(written["file"].toString().toStdString(), (Folder / (name + ".bmp")).string());
        EXPECT_EQ(written["sha256"].toString().toStdString(), Sha256(output));
    }

    // "--report -": one JSON line a sheet on stdout, a failed one included; nothing beside the outputs.
    fs::remove(Folder / "typo.json");
    const TBatchResult lines = Batch({"-q", "--report", "-", typo, (Folder / "none.mvp").string()});
    EXPECT_EQ(lines.status, 1);
    EXPECT_FALSE(fs::exists(Folder / "typo.json"));
    std::istringstream stream(lines.out);
    std::string line;
    std::vector<QJsonObject> reports;
    while (std::getline(stream, line))
        reports.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    ASSERT_EQ(reports.size(), 2u) << lines.out;
    // Lines come as the sheets end, each naming its project.
    if (reports[0]["project"].toString().endsWith("none.mvp"))
        std::swap(reports[0], reports[1]);
    EXPECT_TRUE(reports[0]["succeeded"].toBool());
    EXPECT_FALSE(reports[1]["succeeded"].toBool());
    EXPECT_NE(reports[1]["error"].toString().toStdString().find("none.mvp"), std::string::npos);
}

TEST_F(BatchSheets, MemoryEstimateReadsThePictureHeaderOnly)
{
    const fs::path testdata = Source / ".." / "shared" / "testdata";
    // The example: a 1200 x 900 1-bit BMP, held once as its own mask; a 1920 x 1800 output.
    const std::size_t output = 240 * 1800 + (1920 + 1800 + 2) * 80;
    EXPECT_EQ(EstimateSheetBytes(Project("bmp")), fs::file_size(Source / "examples" / "sheet.bmp") + 1200 * 900 / 8 + output);
    // testorig.jpg is 227 x 149, decoded to 32 bits a pixel beside its mask.
    const fs::path jpeg = testdata / "jpeg" / "libjpeg-turbo" / "testorig.jpg";
    EXPECT_EQ(EstimateSheetBytes(Project("jpeg", [&](TProjectState& s) { s.PictureFileName = jpeg.string(); })),
              fs::file_size(jpeg) + 227 * 149 * 4 + 227 * 149 / 8 + output);
    // TIFF and PNG from their headers: 1-bit ones held as the mask alone.
    const struct {
        fs::path file;
        std::size_t width, height;
        bool mono;
    } headers[] = {
        {testdata / "tiff" / "miniswhite-1c-1b.tiff", 157, 151, true},
        {testdata / "tiff" / "palette-1c-1b.tiff", 157, 151, true},
        {testdata / "tiff" / "rgb-3c-8b.tiff", 157, 151, false},
        {testdata / "png" / "basn0g01.png", 32, 32, true},
        {testdata / "png" / "basn3p01.png", 32, 32, true},
        {testdata / "png" / "basn2c08.png", 32, 32, false},
    };
    for (const auto& h : headers) {
        const std::size_t pixels = h.width * h.height;
        EXPECT_EQ(EstimateSheetBytes(Project("header", [&](TProjectState& s) { s.PictureFileName = h.file.string(); })),
                  fs::file_size(h.file) + (h.mono ? pixels / 8 : pixels * 4 + pixels / 8) + output)
            << h.file;
    }
    // A metafile's size is not read from a header here: the sheet runs alone.
    EXPECT_EQ(EstimateSheetBytes(Project("emf", [&](TProjectState& s) {
                  s.PictureFileName = (testdata / "metafile" / "generated" / "libreoffice_from_svg.emf").string();
              })),
              UnknownSheetBytes);
    // A project that cannot be run takes nothing before it fails.
    EXPECT_EQ(EstimateSheetBytes((Folder / "none.mvp").string()), 0u);
}
// Names are bytes: a project copied from Windows with a name in code page
// 1250 still gives reports that are JSON, and the exact bytes come back.
TEST_F(BatchSheets, ReportsStayJsonForNamesThatAreNotUtf8)
{
    const std::string project = SaveExampleAs(Folder / "mapa-\x9a\xed.mvp", {}); // "mapa-ší" in code page 1250
    const std::string output = (Folder / "v\xfdstup.bmp").string();
    const auto named = [](const QJsonObject& object, const char* key) {
        const QJsonValue bytes = object[QString(key) + "_bytes"];
        return bytes.isUndefined() ? object[key].toString().toStdString() : QByteArray::fromHex(bytes.toString().toLatin1()).toStdString();
    };
    const auto check = [&](const std::string& text) {
        QJsonParseError error{};
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
        EXPECT_EQ(report["project"].toString(), QString::fromUtf8(Folder.string() + "/mapa-\xef\xbf\xbd\xef\xbf\xbd.mvp"));
        EXPECT_EQ(named(report, "project"), project);
        EXPECT_EQ(named(report["picture"].toObject(), "file"), report["picture"].toObject()["file"].toString().toStdString());
        EXPECT_EQ(named(report["output"].toObject(), "file"), output);
        const QJsonArray companions = report["output"].toObject()["companions_bytes"].toArray();
        ASSERT_EQ(companions.size(), 2);
        EXPECT_TRUE(fs::exists(QByteArray::fromHex(companions[0].toString().toLatin1()).toStdString()));
    };
    const TBatchResult beside = Batch({"-q", "--report", "--world-file", "-o", output, project});
    ASSERT_EQ(beside.status, 0) << beside.err;
    check(Bytes("v\xfdstup.json"));
    const TBatchResult lines = Batch({"-q", "--report", "-", "--world-file", "-o", output, project});
    ASSERT_EQ(lines.status, 0) << lines.err;
    check(lines.out);
}

} // namespace
