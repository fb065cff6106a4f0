// --crosses through the batch command on a small synthetic sheet: the table
// of --info, a piecewise run with its report and the proof on its output,
// the start from the frame where nothing was clicked, the --max-mxy flag and
// the inputs that give no crosses.
#include <gtest/gtest.h>

#include "BatchRun.h"
#include "CrossSheet.h"
#include "TempFolder.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace mapotvar::test {
namespace {

using mapotvar::testing::TCanvas;
using mapotvar::testing::TCrossSheet;

// How a test sheet is made.
struct TMaking {
    bool Framed = false;  // the frame drawn round the framed crop, and that the project's crop
    bool Clicked = true;  // A, B and C placed by Start; false: all 0, as "Nový" leaves them
    TMapotvar Start = TCrossSheet::RoughStart();
};

class BatchCrossesTest : public TTempFolderTest {
protected:
    // The framed sheet's crop: its frame is drawn round it, 6 x 4 nodes inside.
    static constexpr double FrameXOd = 740050, FrameXDo = 740650, FrameYOd = 1045050, FrameYDo = 1045450;

    // The sheet's crosses as a 1-bit PNG, and a project whose A, B and C are
    // three nodes placed by the start (a few pixels off by default).
    std::string MakeSheet(const TMaking& making = {})
    {
        TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
        TCrossSheet::Draw(canvas);
        if (making.Framed) {
            const TRealPoint corners[4] = {TCrossSheet::TruePicture({FrameXDo, FrameYOd}), TCrossSheet::TruePicture({FrameXOd, FrameYOd}),
                                           TCrossSheet::TruePicture({FrameXOd, FrameYDo}), TCrossSheet::TruePicture({FrameXDo, FrameYDo})};
            for (int k = 0; k < 4; ++k)
                canvas.Stroke(corners[k], corners[(k + 1) % 4], 3);
        }
        QImage picture(int(TCrossSheet::Width), int(TCrossSheet::Height), QImage::Format_Mono);
        picture.setColor(0, qRgb(255, 255, 255));
        picture.setColor(1, qRgb(0, 0, 0));
        // Both hold rows most significant bit first, a set bit black.
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(picture.scanLine(y), canvas.Bits.data() + std::size_t(y) * canvas.Stride, std::size_t((picture.width() + 7) / 8));
        const std::string pictureFile = (Folder / "sheet.png").string();
        EXPECT_TRUE(picture.save(QString::fromStdString(pictureFile)));
        return SaveExampleAs(Folder / "sheet.mvp", [&](TProjectState& state) {
            state.PictureFileName = pictureFile;
            state.OutputFileName = (Folder / "out.bmp").string();
            state.PolygonFileName.clear();
            state.Lines.clear();
            state.JtskA = {740100, 1045100}, state.JtskB = {740700, 1045100}, state.JtskC = {740100, 1045500};
            state.ImgA = making.Start.Map(state.JtskA), state.ImgB = making.Start.Map(state.JtskB), state.ImgC = making.Start.Map(state.JtskC);
            if (!making.Clicked)
                state.JtskA = state.JtskB = state.JtskC = state.ImgA = state.ImgB = state.ImgC = {0, 0};
            state.NameA = state.NameB = state.NameC = {};
            state.XOd = TCrossSheet::XOd, state.XDo = TCrossSheet::XDo, state.YOd = TCrossSheet::YOd, state.YDo = TCrossSheet::YDo;
            if (making.Framed)
                state.XOd = FrameXOd, state.XDo = FrameXDo, state.YOd = FrameYOd, state.YDo = FrameYDo;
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
    // The mesh passes through every cross: on the output each lies where the grid puts it.
    const QJsonObject proof = crosses["proof"].toObject();
    EXPECT_EQ(proof["nodes"].toInt(), 35);
    EXPECT_EQ(proof["found"].toInt(), 35);
    EXPECT_LT(proof["rms_px"].toDouble(), 0.3);
    EXPECT_LT(proof["max_px"].toDouble(), 0.6);
    EXPECT_NE(result.err.find("důkaz na výstupu: uzlů 35, nalezeno 35, RMS 0."), std::string::npos) << result.err;
}

TEST_F(BatchCrossesTest, ProofShowsAThreePointRunPlacedWrong)
{
    // A, B and C each 3 px right and 2 px up of their crosses: the three-point
    // run moves the whole drawing, and the proof must measure by how much.
    const TRealPoint a{740100, 1045100}, b{740700, 1045100}, c{740100, 1045500}, shift{3, -2};
    const auto shifted = [&](TRealPoint grid) {
        const TRealPoint truth = TCrossSheet::TruePicture(grid);
        return TRealPoint{truth.X + shift.X, truth.Y + shift.Y};
    };
    TMaking making;
    making.Start.Define(a, b, c, shifted(a), shifted(b), shifted(c));
    const std::string project = MakeSheet(making);
    const TBatchResult result = Batch({"-q", "--crosses", "100", "--transform", "three", "--report", "-", project});
    ASSERT_EQ(result.status, 0) << result.err;

    // Where each cross lands: the grid point whose sample reads it, 4 output pixels a metre off its node.
    TMapotvar pictureToGrid;
    pictureToGrid.Define(shifted(a), shifted(b), shifted(c), a, b, c);
    double sumSquares = 0, largest = 0;
    for (std::int64_t k = 7401; k <= 7407; ++k)
        for (std::int64_t l = 10451; l <= 10455; ++l) {
            const TRealPoint node{double(k) * 100, double(l) * 100};
            const TRealPoint landed = pictureToGrid.Map(TCrossSheet::TruePicture(node));
            const double off = 4 * std::hypot(landed.X - node.X, landed.Y - node.Y);
            sumSquares += off * off;
            largest = std::max(largest, off);
        }
    const double expectedRms = std::sqrt(sumSquares / 35);
    ASSERT_GT(expectedRms, 2.5); // the placement is really wrong

    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
    const QJsonObject proof = report["crosses"].toObject()["proof"].toObject();
    EXPECT_EQ(proof["nodes"].toInt(), 35);
    EXPECT_EQ(proof["found"].toInt(), 35);
    EXPECT_NEAR(proof["rms_px"].toDouble(), expectedRms, 0.25);
    EXPECT_NEAR(proof["max_px"].toDouble(), largest, 0.5);
}

TEST_F(BatchCrossesTest, NoClickStartsFromTheFrame)
{
    TMaking making;
    making.Framed = true;
    making.Clicked = false;
    const std::string project = MakeSheet(making);

    const TBatchResult info = Batch({"--info", "--crosses", "100", "--transform", "piecewise", project});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Kříže (krok 100 m, start frame): předpovězeno 24, nalezeno 24, použito 24, vyřazeno 0"), std::string::npos)
        << info.out;
    EXPECT_FALSE(Written());
    // --info shows the crosses from the frame also for a three-point sheet, and says it cannot run so.
    const TBatchResult three = Batch({"--info", "--crosses", "100", project});
    EXPECT_EQ(three.status, 0) << three.err;
    EXPECT_NE(three.out.find("start frame"), std::string::npos) << three.out;
    EXPECT_NE(three.err.find("zadejte --transform piecewise"), std::string::npos) << three.err;

    const TBatchResult result = Batch({"-q", "--crosses", "100", "--transform", "piecewise", "--report", "-", project});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Written());
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
    const QJsonObject crosses = report["crosses"].toObject();
    EXPECT_EQ(crosses["start"].toString(), "frame");
    EXPECT_EQ(crosses["found"].toInt(), 24);
    EXPECT_EQ(crosses["used"].toInt(), 24);
    EXPECT_EQ(report["transform"].toObject()["points_used"].toInt(), 24);
    // A, B and C were never set: kept in the set, disabled, so they pull no fit.
    int unset = 0;
    for (const QJsonValue& value : report["control_points"].toArray()) {
        const QJsonObject point = value.toObject();
        if (point["kind"].toString() != "project")
            continue;
        EXPECT_FALSE(point["enabled"].toBool());
        EXPECT_EQ(point["reason"].toString(), QString::fromUtf8("nezadán (obrázek i S-JTSK 0, 0)"));
        ++unset;
    }
    EXPECT_EQ(unset, 3);
    const QJsonObject proof = crosses["proof"].toObject();
    EXPECT_EQ(proof["nodes"].toInt(), 24);
    EXPECT_EQ(proof["found"].toInt(), 24);
    EXPECT_LT(proof["rms_px"].toDouble(), 0.3);
}

TEST_F(BatchCrossesTest, NoClickNeedsAFrameAndATransformOfTheCrosses)
{
    struct TCase {
        const char* What;
        bool Framed;
        const char* Transform;
        const char* Message;
    };
    const TCase cases[] = {
        {"three points asked, none given", true, "three", "--transform piecewise nebo --transform affine"},
        {"no frame to start from", false, "piecewise", "nenašel rám listu"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(Folder / "out.bmp");
        TMaking making;
        making.Framed = c.Framed;
        making.Clicked = false;
        const TBatchResult result = Batch({"-q", "--crosses", "100", "--transform", c.Transform, MakeSheet(making)});
        EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_NE(result.err.find(c.Message), std::string::npos) << result.err;
        EXPECT_FALSE(Written());
    }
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
