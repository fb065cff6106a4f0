#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "control/MeshLocate.h"
#include "render/PiecewiseRaster.h"
#include "raster/RunErrors.h"
#include "tests/MeshTestSupport.h"

using namespace mapotvar;

namespace {

// '#' pure black, '.' white, 'g' grey (not black).
TPicture PictureOf(const std::vector<std::string>& rows)
{
    QImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rows[y][x] == '#' ? qRgb(0, 0, 0) : rows[y][x] == 'g' ? qRgb(1, 1, 1) : qRgb(255, 255, 255));
    return TPicture(image);
}

TPicture RandomPicture(int width, int height)
{
    std::mt19937 random(11);
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (auto& row : rows)
        for (char& c : row)
            c = random() % 3 == 0 ? '#' : random() % 5 == 0 ? 'g' : '.';
    return PictureOf(rows);
}

// The crop of a lattice case, its own rectangle: the samples reach X0 + W / perMetre.
TRunSettings SettingsOf(const TLatticeCase& c, int perMetre, const TPicture& picture)
{
    TRunSettings settings;
    settings.XOd = c.X0, settings.XDo = c.X1, settings.YOd = c.Y0, settings.YDo = c.Y1;
    settings.PixelsPerMetre = perMetre;
    settings.PicWidth = picture.Width, settings.PicHeight = picture.Height;
    return settings;
}

class PiecewisePass : public ::testing::TestWithParam<TPassPath> {
protected:
    void SetUp() override
    {
        const bool avx2 = __builtin_cpu_supports("avx2");
        const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        if ((GetParam() == TPassPath::Avx2 && !avx2) || (GetParam() == TPassPath::Avx512 && !avx512))
            GTEST_SKIP() << "this processor lacks what the " << Name() << " pass needs";
    }
    std::string Name() const
    {
        return GetParam() == TPassPath::Scalar ? "scalar" : GetParam() == TPassPath::Avx2 ? "avx2" : "avx512";
    }
    TPassOptions Options(int threads) const
    {
        TPassOptions options;
        options.Path = GetParam();
        options.Threads = threads;
        return options;
    }
};
INSTANTIATE_TEST_SUITE_P(TransformRasterPiecewise, PiecewisePass, ::testing::Values(TPassPath::Scalar, TPassPath::Avx2, TPassPath::Avx512),
                         [](const auto& info) {
                             return std::string(info.param == TPassPath::Scalar ? "scalar" : info.param == TPassPath::Avx2 ? "avx2" : "avx512");
                         });

TEST_P(PiecewisePass, IsBitIdenticalToOneSampleAtATime)
{
    const TPicture picture = RandomPicture(77, 61);
    struct TCase {
        TLatticeCase Lattice;
        int PerMetre;
    };
    const TCase cases[] = {
        // S-JTSK metres at 8 px/m (600 x 240 over two tiles), points anywhere, a turned and sheared sheet
        {{740000, 1045000, 740075, 1045030, 6, 5, 0.3, 0, {76, -1}, {-1.0, 0.1}, {0.05, 2.0}, 1.5}, 8},
        // corners on sample points (multiples of 1/2 m at 2 px/m): edges through many samples, samples on corners
        {{0, 0, 96, 64, 7, 5, 0.4, 0.5, {-3, 2}, {0.8, 0.1}, {-0.15, 0.9}, 2}, 2},
        // a plain lattice on whole samples: horizontal edges along rows, picture positions on halves and edges
        {{-30, -20, 30, 20, 4, 4, 0, 0, {0.25, 0.5}, {1.25, 0}, {0, 1.5}, 0}, 1},
        // a long thin sheet 1030 samples wide, the picture turned over (a mirrored placement)
        {{100, 200, 615, 240, 9, 2, 0.3, 0, {2, 60}, {0.14, -0.01}, {0.05, -1.4}, 0.7}, 2},
        // a crop so far out that its doubles are whole metres at 2 px/m: every two samples share a grid X
        {{0x1p52, 300, 0x1p52 + 48, 330, 6, 3, 0.4, 1, {3, 2}, {1.3, 0.2}, {-0.1, 1.6}, 1}, 2},
    };
    for (const TCase& c : cases)
        for (unsigned seed : {1u, 2u}) {
            const TControlMesh mesh = LatticeMesh(c.Lattice, seed);
            const TRunSettings settings = SettingsOf(c.Lattice, c.PerMetre, picture);
            const auto result = TransformRasterPiecewise(settings, mesh, picture, {}, Options(2));
            ASSERT_TRUE(result);
            EXPECT_EQ(result->PassName, Name());
            TOutputBitmap expected(result->Bitmap.Width, result->Bitmap.Height);
            SampleMeshByDefinition(settings, mesh, picture, expected, 0, expected.Height);
            EXPECT_EQ(result->Bitmap.Bits, expected.Bits) << c.Lattice.X0 << " seed " << seed;
            EXPECT_GT(std::count(expected.Bits.begin(), expected.Bits.end(), 0), 0);
            EXPECT_EQ(TransformRasterPiecewise(settings, mesh, picture, {}, Options(1))->Bitmap.Bits, expected.Bits);
        }
}

TEST_P(PiecewisePass, TrianglesBeyondThePictureAreLeftWhite)
{
    // The mesh reaches 40 pixels past the picture on every side: rings of
    // triangles lie wholly outside it, the next ones across its edges.
    const TPicture picture = RandomPicture(77, 61);
    const TLatticeCase lattice{0, 0, 160, 140, 8, 7, 0.3, 0, {-40, -40}, {1, 0}, {0, 1}, 1.5};
    for (unsigned seed : {4u, 5u}) {
        const TControlMesh mesh = LatticeMesh(lattice, seed);
        int outside = 0;
        for (const auto& triangle : mesh.Triangles) {
            double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
            for (std::int32_t k : triangle) {
                const TRealPoint at = mesh.Vertices[static_cast<std::size_t>(k)].Picture;
                low[0] = std::min(low[0], at.X), high[0] = std::max(high[0], at.X);
                low[1] = std::min(low[1], at.Y), high[1] = std::max(high[1], at.Y);
            }
            outside += high[0] < -3 || low[0] > 80 || high[1] < -3 || low[1] > 64;
        }
        ASSERT_GT(outside, 20);
        const TRunSettings settings = SettingsOf(lattice, 2, picture);
        TOutputBitmap expected(320, 280);
        SampleMeshByDefinition(settings, mesh, picture, expected, 0, expected.Height);
        EXPECT_GT(std::count_if(expected.Bits.begin(), expected.Bits.end(), [](std::uint8_t b) { return b != 0; }), 0);
        for (int threads : {1, 2}) {
            const auto result = TransformRasterPiecewise(settings, mesh, picture, {}, Options(threads));
            ASSERT_TRUE(result);
            EXPECT_EQ(result->Bitmap.Bits, expected.Bits) << "seed " << seed << ", threads " << threads;
        }
    }
}

TEST_P(PiecewisePass, EveryCornerLandsOnItsOwnOutputPixel)
{
    // Corners on sample points, their picture positions on whole pixels, each marked by one black dot.
    TLatticeCase lattice{5000, 7000, 5120, 7090, 6, 5, 0.35, 0.25, {3, 2}, {0.5, 0.02}, {0.03, 0.6}, 3};
    TControlMesh mesh = LatticeMesh(lattice, 5);
    std::vector<std::string> rows(64, std::string(70, '.'));
    for (TMeshVertex& vertex : mesh.Vertices) {
        vertex.Picture = {std::round(vertex.Picture.X), std::round(vertex.Picture.Y)};
        rows[static_cast<std::size_t>(vertex.Picture.Y)][static_cast<std::size_t>(vertex.Picture.X)] = '#';
    }
    const TPicture picture = PictureOf(rows);
    const int perMetre = 4;
    const TRunSettings settings = SettingsOf(lattice, perMetre, picture);
    const auto result = TransformRasterPiecewise(settings, mesh, picture, {}, Options(2));
    ASSERT_TRUE(result);
    int checked = 0;
    for (const TMeshVertex& vertex : mesh.Vertices) {
        const double s = (vertex.Grid.X - lattice.X0) * perMetre, p = (vertex.Grid.Y - lattice.Y0) * perMetre;
        if (s < 1 || s > result->Bitmap.Width || p >= result->Bitmap.Height)
            continue; // column s = 0 and row H lie outside the output
        EXPECT_TRUE(result->Bitmap.IsBlack(result->Bitmap.Width - static_cast<int>(s), static_cast<int>(p)))
            << vertex.Grid.X << " " << vertex.Grid.Y;
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(TransformRasterPiecewise, BadMeshesFailBeforeTheyAreSampled)
{
    const TPicture picture = PictureOf({"#."});
    const TLatticeCase lattice{0, 0, 40, 30, 2, 2, 0, 0, {0, 0}, {0.01, 0}, {0, 0.01}, 0};
    const TRunSettings settings = SettingsOf(lattice, 1, picture);
    struct TCase {
        const char* Name;
        void (*Spoil)(TControlMesh&);
        const char* Message;
    };
    const TCase cases[] = {
        {"a hole", [](TControlMesh& mesh) { mesh.Triangles.erase(mesh.Triangles.begin() + 3); }, "neleží v žádném trojúhelníku"},
        {"no triangles", [](TControlMesh& mesh) { mesh.Triangles.clear(); }, "sloupci 39, řádku 0 (X = 1, Y = 0)"},
        {"a flat triangle", [](TControlMesh& mesh) { mesh.Triangles.push_back({0, 1, 2}); }, "Trojúhelník č. 8 sítě [0, 1, 2] má nulovou plochu"},
        {"a corner beyond the vertices", [](TControlMesh& mesh) { mesh.Triangles[0][1] = 9; }, "odkazuje na vrchol, který síť nemá"},
        {"a position not a number", [](TControlMesh& mesh) { mesh.Vertices[4].Picture.X = NAN; }, "Vrchol č. 4 sítě nemá konečné souřadnice"},
    };
    for (const TCase& c : cases) {
        TControlMesh mesh = LatticeMesh(lattice, 3);
        c.Spoil(mesh);
        try {
            TransformRasterPiecewise(settings, mesh, picture);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const ERunError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Name << ": " << error.what();
        }
    }
}

TEST(TransformRasterPiecewise, AStopKeepsTheTrianglesDoneAndNothingOfTheOneUnderWay)
{
    // Every picture position on the one black pixel: every sample is black once done.
    // 300 rows: two bands of rows, one a thread.
    TLatticeCase lattice{0, 0, 1200, 300, 3, 6, 0.3, 0, {0.5, 0.5}, {0, 0}, {0, 0}, 0};
    const TControlMesh mesh = LatticeMesh(lattice, 9);
    const TPicture picture = PictureOf({"#"});
    const TRunSettings settings = SettingsOf(lattice, 1, picture);
    // Each question makes the next report due. After the first report of
    // samples done (before this thread's second triangle), the next question
    // (in that triangle's first rows) stops the run.
    int afterDone = 0;
    TRunReports reports;
    reports.Progress = [&](std::int32_t s, std::int32_t) { afterDone = afterDone == 0 && s > 0 ? 1 : afterDone; };
    reports.StopRequested = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(510));
        return afterDone > 0 && ++afterDone == 3;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    TPassOptions twoThreads;
    twoThreads.Threads = 2;
    const auto result = TransformRasterPiecewise(settings, mesh, picture, reports, twoThreads);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->Stopped);
    ASSERT_EQ(afterDone, 3);
    // The samples black are exactly those of the triangles before the one
    // under way, in both bands, whichever was ahead.
    const TOutputBitmap& bitmap = result->Bitmap;
    std::vector<int> blackOf(mesh.Triangles.size()), whiteOf(mesh.Triangles.size());
    for (std::int32_t p = 0; p < bitmap.Height; ++p)
        for (std::int32_t s = 1; s <= bitmap.Width; ++s) {
            const std::int32_t t = FindTriangle(mesh, {static_cast<double>(s), static_cast<double>(p)});
            ASSERT_GE(t, 0);
            ++(bitmap.IsBlack(bitmap.Width - s, p) ? blackOf : whiteOf)[static_cast<std::size_t>(t)];
        }
    std::size_t done = 0;
    while (done < mesh.Triangles.size() && whiteOf[done] == 0)
        ++done;
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, mesh.Triangles.size());
    for (std::size_t t = done; t < mesh.Triangles.size(); ++t)
        EXPECT_EQ(blackOf[t], 0) << "triangle " << t;
}

} // namespace
