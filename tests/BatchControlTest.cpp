// The batch command with control points: the three transforms on a synthetic
// sheet with a known smooth distortion, the exports, and the inputs that give
// no transform.
#include <gtest/gtest.h>

#include "BatchRun.h"
#include "ControlFixture.h"
#include "TempFolder.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "control/ControlSidecar.h"
#include "control/QgisPoints.h"

namespace mapotvar::test {
namespace {

using namespace mapotvar::testing;

class BatchControlTest : public TTempFolderTest {
protected:
    // A picture with one black pixel at every point's picture position (its
    // nearest pixel), a project whose A, B and C are the fixture's, and the
    // other 32 points in the sidecar beside it.
    std::string MakeSheet(const TControlPointSet& set, const TControlSettings& settings = {})
    {
        QImage picture(4100, 6100, QImage::Format_Mono);
        picture.setColor(0, qRgb(255, 255, 255));
        picture.setColor(1, qRgb(0, 0, 0));
        picture.fill(0);
        // A position halfway between two pixels blackens both: the dot is there whichever the rounding picks.
        for (const TControlPoint& point : set.Points)
            for (const double x : {std::floor(point.Picture.X + 0.5), std::ceil(point.Picture.X - 0.5)})
                for (const double y : {std::floor(point.Picture.Y + 0.5), std::ceil(point.Picture.Y - 0.5)})
                    picture.setPixel(int(x), int(y), 1);
        const std::string pictureFile = (Folder / "sheet.png").string();
        EXPECT_TRUE(picture.save(QString::fromStdString(pictureFile)));
        const std::string project = SaveExampleAs(Folder / "sheet.mvp", [&](TProjectState& state) {
            state.PictureFileName = pictureFile;
            state.OutputFileName = (Folder / "out.bmp").string();
            state.PolygonFileName.clear();
            state.Lines.clear();
            TRealPoint* img[] = {&state.ImgA, &state.ImgB, &state.ImgC};
            TRealPoint* grid[] = {&state.JtskA, &state.JtskB, &state.JtskC};
            for (int k = 0; k < 3; ++k) {
                *img[k] = set.Points[static_cast<std::size_t>(k)].Picture;
                *grid[k] = set.Points[static_cast<std::size_t>(k)].Grid;
            }
            state.NameA = state.NameB = state.NameC = {};
            const TCropRect crop = LatticeCrop();
            state.XOd = crop.XOd, state.XDo = crop.XDo, state.YOd = crop.YOd, state.YDo = crop.YDo;
            state.PixelsPerMetre = LatticeDensity;
        });
        WriteSidecarFile(SidecarFileName(project), settings, set);
        return project;
    }

    static QJsonObject Report(const TBatchResult& result)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
    }
};

// The least squares solved here directly: normal equations around the mean grid point.
struct TDirectFit {
    long double Ax[3], Ay[3]; // picture = a0 * dX + a1 * dY + a2
    long double MX, MY;
};
TDirectFit DirectFit(const TControlPointSet& set)
{
    long double mx = 0, my = 0;
    for (const TControlPoint& p : set.Points)
        mx += p.Grid.X, my += p.Grid.Y;
    mx /= set.Points.size(), my /= set.Points.size();
    long double sxx = 0, sxy = 0, syy = 0, n = 0, bx[3] = {}, by[3] = {};
    for (const TControlPoint& p : set.Points) {
        const long double x = p.Grid.X - mx, y = p.Grid.Y - my;
        sxx += x * x, sxy += x * y, syy += y * y, n += 1;
        const long double row[3] = {x, y, 1};
        for (int k = 0; k < 3; ++k)
            bx[k] += row[k] * p.Picture.X, by[k] += row[k] * p.Picture.Y;
    }
    // Centred: the constant separates from the two slopes.
    const long double det = sxx * syy - sxy * sxy;
    TDirectFit fit{};
    fit.MX = mx, fit.MY = my;
    fit.Ax[0] = (bx[0] * syy - bx[1] * sxy) / det, fit.Ax[1] = (bx[1] * sxx - bx[0] * sxy) / det, fit.Ax[2] = bx[2] / n;
    fit.Ay[0] = (by[0] * syy - by[1] * sxy) / det, fit.Ay[1] = (by[1] * sxx - by[0] * sxy) / det, fit.Ay[2] = by[2] / n;
    return fit;
}

TEST_F(BatchControlTest, ThirtyFivePointsInAllThreeTransforms)
{
    const TControlPointSet set = LatticeSheet();
    ASSERT_EQ(set.Points.size(), 35u);
    const std::string project = MakeSheet(set);

    // affine: the report's residuals and mxy are those of a direct least-squares solve.
    const TBatchResult affine = Batch({"-q", "--transform", "affine", "--report", "-", project});
    ASSERT_EQ(affine.status, 0) << affine.err;
    const QJsonObject report = Report(affine);
    EXPECT_EQ(report["transform"].toObject()["kind"].toString(), "affine");
    // The positions as the run took them: the project file holds A, B and C to its own precision.
    const QJsonArray points = report["control_points"].toArray();
    ASSERT_EQ(points.size(), 35);
    TControlPointSet used = set;
    for (std::size_t k = 0; k < used.Points.size(); ++k) {
        const QJsonObject entry = points[int(k)].toObject();
        used.Points[k].Picture = {entry["picture"].toArray()[0].toDouble(), entry["picture"].toArray()[1].toDouble()};
        used.Points[k].Grid = {entry["grid"].toArray()[0].toDouble(), entry["grid"].toArray()[1].toDouble()};
    }
    const TDirectFit fit = DirectFit(used);
    long double sum = 0;
    for (std::size_t k = 0; k < used.Points.size(); ++k) {
        const TControlPoint& p = used.Points[k];
        const long double x = p.Grid.X - fit.MX, y = p.Grid.Y - fit.MY;
        const long double vx = fit.Ax[0] * x + fit.Ax[1] * y + fit.Ax[2] - p.Picture.X;
        const long double vy = fit.Ay[0] * x + fit.Ay[1] * y + fit.Ay[2] - p.Picture.Y;
        sum += vx * vx + vy * vy;
        const QJsonArray v = points[int(k)].toObject()["residual_px"].toArray();
        EXPECT_NEAR(v[0].toDouble(), double(vx), 1e-9) << p.Name;
        EXPECT_NEAR(v[1].toDouble(), double(vy), 1e-9) << p.Name;
        EXPECT_EQ(points[int(k)].toObject()["enabled"].toBool(), true);
    }
    const double mxy = double(std::sqrt(sum / (2 * 35 - 6)));
    EXPECT_NEAR(report["transform"].toObject()["mxy_px"].toDouble(), mxy, 1e-12);
    EXPECT_EQ(report["transform"].toObject()["points_used"].toInt(), 35);
    EXPECT_GT(mxy, 0.5); // the distortion is really there

    // piecewise: each point's dot lands on the output pixel of its grid position.
    const TBatchResult piecewise = Batch({"-q", "--transform", "piecewise", "--report", "-", project});
    ASSERT_EQ(piecewise.status, 0) << piecewise.err;
    const QJsonObject meshReport = Report(piecewise);
    EXPECT_FALSE(meshReport["transform"].toObject()["mesh"].toObject()["triangles"].toArray().isEmpty());
    QImage output(QString::fromStdString((Folder / "out.bmp").string()));
    ASSERT_FALSE(output.isNull());
    const TCropRect crop = LatticeCrop();
    for (const TControlPoint& p : set.Points) {
        const int s = int(std::lround((p.Grid.X - crop.XOd) * LatticeDensity)), row = int(std::lround((p.Grid.Y - crop.YOd) * LatticeDensity));
        EXPECT_EQ(qGray(output.pixel(output.width() - s, row)), 0) << p.Name;
    }

    // three: as before, A, B and C alone.
    const TBatchResult three = Batch({"-q", "--report", "-", project});
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(Report(three)["transform"].toObject()["kind"].toString(), "three");
}

TEST_F(BatchControlTest, ExportedPointsReadBackToTheSameBits)
{
    const TControlPointSet set = LatticeSheet();
    const std::string project = MakeSheet(set);
    const std::string points = (Folder / "sheet.points").string(), gcp = (Folder / "sheet.gcp").string();
    const TBatchResult result = Batch({"-q", "--transform", "affine", "--export-points", points, "--export-gcp", gcp, project});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<TControlPoint> read = ReadQgisPointsFile(points);
    ASSERT_EQ(read.size(), set.Points.size());
    for (std::size_t k = 0; k < read.size(); ++k) {
        // QGIS's half-pixel shift may change the picture position's last bit; the grid is only negated.
        // (A, B and C come from the project file, which holds them to a thousandth.)
        const double within = k < 3 ? 1e-3 : 1e-9;
        EXPECT_NEAR(read[k].Picture.X, set.Points[k].Picture.X, within) << k;
        EXPECT_NEAR(read[k].Picture.Y, set.Points[k].Picture.Y, within) << k;
        EXPECT_EQ(read[k].Grid, set.Points[k].Grid) << k;
    }
    EXPECT_TRUE(std::filesystem::exists(gcp));

    // Read back as --points in place of the sidecar: A, B and C are known as the project's own, the rest
    // give the same fit.
    const TBatchResult first = Batch({"-q", "--transform", "affine", "--report", "-", project});
    std::filesystem::remove(SidecarFileName(project));
    const TBatchResult again = Batch({"-q", "--transform", "affine", "--points", points, "--report", "-", project});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Report(again)["transform"].toObject()["points_used"].toInt(), 35);
    const QJsonObject a = Report(again)["transform"].toObject()["least_squares_grid_to_picture"].toObject(),
                      b = Report(first)["transform"].toObject()["least_squares_grid_to_picture"].toObject();
    for (const char* key : {"xx", "xy", "x0", "yx", "yy", "y0"})
        EXPECT_NEAR(a[key].toDouble(), b[key].toDouble(), 1e-9 * (1 + std::fabs(b[key].toDouble()))) << key;

    // An export may not replace an input.
    const TBatchResult clash = Batch({"-q", "--transform", "affine", "--export-gcp", project, project});
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.err.find("soubor projektu"), std::string::npos) << clash.err;
}

TEST_F(BatchControlTest, RejectedOutlierStaysListedAndTwoSheetsMayNotShareAnExport)
{
    TControlPointSet set = LatticeSheet();
    set.Points[static_cast<std::size_t>(set.IndexOf("K33"))].Picture.Y += 40; // a wrong click
    const std::string project = MakeSheet(set, {TTransformKind::Affine, std::nullopt});
    // "--reject" before the project name takes no figure: the name stays a project.
    const TBatchResult result = Batch({"-q", "--report", "-", "--reject", project});
    ASSERT_EQ(result.status, 0) << result.err;
    const QJsonObject report = Report(result);
    EXPECT_EQ(report["transform"].toObject()["kind"].toString(), "affine"); // the sidecar's setting
    EXPECT_EQ(report["transform"].toObject()["reject_k"].toDouble(), 3.0);
    // The wrong point goes first; the smooth distortion may then show another beyond 3 mxy.
    const QJsonObject transform = report["transform"].toObject();
    ASSERT_GE(transform["points_rejected"].toInt(), 1);
    EXPECT_EQ(transform["rejected"].toArray()[0].toString(), "K33");
    EXPECT_EQ(transform["points_used"].toInt(), 35 - transform["points_rejected"].toInt());
    const QJsonObject k33 = report["control_points"].toArray()[set.IndexOf("K33")].toObject();
    EXPECT_FALSE(k33["enabled"].toBool());
    EXPECT_TRUE(k33["reason"].toString().startsWith(QString::fromUtf8("odlehlý bod"))) << k33["reason"].toString().toStdString();
    EXPECT_GT(k33["residual_abs_px"].toDouble(), 30.0);

    const std::string second = (Folder / "second.mvp").string();
    std::filesystem::copy_file(project, second);
    const std::string gcp = (Folder / "both.gcp").string();
    const TBatchResult both = Batch({"-q", "--export-gcp", gcp, project, "-o", (Folder / "x.bmp").string(), second});
    EXPECT_EQ(both.status, 2) << both.err;
    EXPECT_FALSE(std::filesystem::exists(gcp));
}

TEST_F(BatchControlTest, PointsThatGiveNoTransformFailTheSheet)
{
    const auto disableAllBut = [](TControlPointSet set, std::vector<std::string> keep) {
        for (TControlPoint& p : set.Points)
            p.Enabled = std::find(keep.begin(), keep.end(), PointLabel(p)) != keep.end();
        return set;
    };
    struct TCase {
        const char* What;
        std::function<TControlPointSet()> Set;
        std::string Transform;
        std::string PointsFile; // written as "extra.points" when not empty
        std::string Named;      // the message names this
    };
    const std::vector<TCase> cases = {
        {"two points", [&] { return disableAllBut(LatticeSheet(), {"A", "B"}); }, "affine", "", "A"},
        {"on a line", [&] { return disableAllBut(LatticeSheet(), {"A", "B", "K20"}); }, "affine", "", "K20"},
        {"same grid position", [&] {
             TControlPointSet set = LatticeSheet();
             set.Points.back().Grid = set.Points[5].Grid;
             return set;
         }, "affine", "", "K46"},
        {"turned-over triangle", [&] {
             TControlPointSet set = LatticeSheet();
             const int k = set.IndexOf("K23");
             set.Points[static_cast<std::size_t>(k)].Picture.X += 1500; // past its neighbour K13
             return set;
         }, "piecewise", "", "K23"},
        {"unreadable .points", [&] { return LatticeSheet(); }, "affine", "#CRS: EPSG:5514\nmapX,mapY,sourceX,sourceY,enable\n1,2,x,4,1\n", "řádek 3"},
        {"another CRS", [&] { return LatticeSheet(); }, "affine", "#CRS: EPSG:4326\nmapX,mapY,sourceX,sourceY,enable\n1,2,3,4,1\n", "4326"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
        const std::string project = MakeSheet(c.Set());
        std::vector<std::string> arguments{"-q", "--transform", c.Transform, "--export-points", (Folder / "x.points").string()};
        if (!c.PointsFile.empty()) {
            std::ofstream((Folder / "extra.points").string()) << c.PointsFile;
            arguments.insert(arguments.end(), {"--points", (Folder / "extra.points").string()});
        }
        arguments.push_back(project);
        const TBatchResult result = Batch(arguments);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(c.Named), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(Folder / "out.bmp"));
        EXPECT_FALSE(std::filesystem::exists(Folder / "x.points"));
    }
}

} // namespace
} // namespace mapotvar::test
