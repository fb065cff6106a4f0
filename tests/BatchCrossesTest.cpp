// --crosses through the batch command on a small synthetic sheet: the table
// of --info, a piecewise run with its report, the --max-mxy flag and the
// inputs that give no crosses.
#include <gtest/gtest.h>

#include "BatchRun.h"
#include "CrossSheet.h"
#include "TempFolder.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <filesystem>

namespace mapotvar::test {
namespace {

using mapotvar::testing::TCanvas;
using mapotvar::testing::TCrossSheet;

class BatchCrossesTest : public TTempFolderTest {
protected:
    // The sheet's crosses as a 1-bit PNG, and a project whose A, B and C are
    // three nodes clicked a few pixels off.
    std::string MakeSheet()
    {
        TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
        TCrossSheet::Draw(canvas);
        QImage picture(int(TCrossSheet::Width), int(TCrossSheet::Height), QImage::Format_Mono);
        picture.setColor(0, qRgb(255, 255, 255));
        picture.setColor(1, qRgb(0, 0, 0));
        // Both hold rows most significant bit first, a set bit black.
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(picture.scanLine(y), canvas.Bits.data() + std::size_t(y) * canvas.Stride, std::size_t((picture.width() + 7) / 8));
        const std::string pictureFile = (Folder / "sheet.png").string();
        EXPECT_TRUE(picture.save(QString::fromStdString(pictureFile)));
        const TMapotvar start = TCrossSheet::RoughStart();
        return SaveExampleAs(Folder / "sheet.mvp", [&](TProjectState& state) {
            state.PictureFileName = pictureFile;
            state.OutputFileName = (Folder / "out.bmp").string();
            state.PolygonFileName.clear();
            state.Lines.clear();
            state.JtskA = {740100, 1045100}, state.JtskB = {740700, 1045100}, state.JtskC = {740100, 1045500};
            state.ImgA = start.Map(state.JtskA), state.ImgB = start.Map(state.JtskB), state.ImgC = start.Map(state.JtskC);
            state.NameA = state.NameB = state.NameC = {};
            state.XOd = TCrossSheet::XOd, state.XDo = TCrossSheet::XDo, state.YOd = TCrossSheet::YOd, state.YDo = TCrossSheet::YDo;
            state.PixelsPerMetre = 4;
        });
    }
    bool Written() const { return std::filesystem::exists(Folder / "out.bmp"); }
};

TEST_F(BatchCrossesTest, InfoFindsAndWritesNothing)
{
    const std::string project = MakeSheet();
    const TBatchResult result = Batch({"--info", "--crosses", "100", project});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Kříže (krok 100 m, start points): předpovězeno 35, nalezeno 35, použito 35, vyřazeno 0"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("K7404L10453\tfound"), std::string::npos);
    EXPECT_NE(result.out.find("nahrazen nalezeným křížem"), std::string::npos);
    EXPECT_FALSE(Written());
}

TEST_F(BatchCrossesTest, PiecewiseRunReportsEveryCross)
{
    const std::string project = MakeSheet();
    const TBatchResult result = Batch({"-q", "--crosses", "100", "--transform", "piecewise", "--report", "-", project});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Written());
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
    const QJsonObject crosses = report["crosses"].toObject();
    EXPECT_EQ(crosses["step_m"].toDouble(), 100);
    EXPECT_EQ(crosses["start"].toString(), "points");
    EXPECT_EQ(crosses["predicted"].toInt(), 35);
    EXPECT_EQ(crosses["found"].toInt(), 35);
    EXPECT_EQ(crosses["used"].toInt(), 35);
    EXPECT_EQ(crosses["rejected"].toInt(), 0);
    EXPECT_FALSE(report.contains("flagged"));
    int found = 0;
    for (const QJsonValue& value : report["control_points"].toArray()) {
        const QJsonObject point = value.toObject();
        if (point["kind"].toString() == "project") {
            // Each of A, B and C was clicked on a node where a cross was found.
            EXPECT_FALSE(point["enabled"].toBool());
            EXPECT_EQ(point["reason"].toString(), QString::fromUtf8("nahrazen nalezeným křížem"));
            continue;
        }
        ++found;
        EXPECT_EQ(point["kind"].toString(), "found");
        EXPECT_EQ(point["status"].toString(), "used");
        EXPECT_GT(point["score"].toDouble(), 0.5);
        const QJsonArray picture = point["picture"].toArray(), grid = point["grid"].toArray();
        const TRealPoint truth = TCrossSheet::TruePicture({grid[0].toDouble(), grid[1].toDouble()});
        EXPECT_LT(std::hypot(picture[0].toDouble() - truth.X, picture[1].toDouble() - truth.Y), 0.2);
        EXPECT_EQ(point["residual_px"].toArray().size(), 2);
    }
    EXPECT_EQ(found, 35);
    EXPECT_EQ(report["transform"].toObject()["points_used"].toInt(), 35);
    EXPECT_EQ(report["transform"].toObject()["kind"].toString(), "piecewise");
}

TEST_F(BatchCrossesTest, MaxMxyFlagsTheSheet)
{
    const std::string project = MakeSheet();
    struct TCase {
        const char* Limit;
        int Status;
        bool Flagged;
    };
    for (const TCase c : {TCase{"1", 0, false}, TCase{"0.0001", FlaggedExitStatus, true}}) {
        SCOPED_TRACE(c.Limit);
        const TBatchResult result = Batch({"-q", "--crosses", "100", "--transform", "affine", "--max-mxy", c.Limit, "--report", "-", project});
        EXPECT_EQ(result.status, c.Status) << result.err;
        EXPECT_TRUE(Written());
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
        EXPECT_EQ(report["flagged"].toBool(), c.Flagged);
        EXPECT_EQ(report.contains("flag_reason"), c.Flagged);
        EXPECT_EQ(result.err.find("k prohlédnutí") != std::string::npos, c.Flagged) << result.err;
    }
}

TEST_F(BatchCrossesTest, NoCrossesFailTheSheetUnlessItsPointsRemain)
{
    const std::string project = MakeSheet();
    struct TCase {
        const char* What;
        std::vector<std::string> Arguments;
        int Status;
        const char* Message;
    };
    const TCase cases[] = {
        {"no node in the crop", {"--crosses", "100000", "--transform", "affine"}, 1, "žádný uzel"},
        {"far too many nodes", {"--crosses", "0.001", "--transform", "piecewise"}, 1, "nejvýš 100000"},
        {"three points remain", {"--crosses", "100000", "--transform", "three"}, 0, "list se počítá z bodů A, B, C"},
        {"not a step", {"--crosses", "-5"}, 2, "--crosses"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(Folder / "out.bmp");
        std::vector<std::string> arguments{"-q"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        arguments.push_back(project);
        const TBatchResult result = Batch(arguments);
        EXPECT_EQ(result.status, c.Status) << result.err;
        EXPECT_NE(result.err.find(c.Message), std::string::npos) << result.err;
        EXPECT_EQ(Written(), c.Status == 0);
    }
}

} // namespace
} // namespace mapotvar::test
