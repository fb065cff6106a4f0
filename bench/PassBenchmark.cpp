// The raster pass alone: the time inside TransformRaster on the benchmark job,
// for each path this processor has (scalar, avx2, avx512), as samples per
// second; and a check that every path gives, bit for bit, what one Map per
// sample gives. With --wide, the job's crop made 4,194,304 columns wide and
// 256 rows high (8,192 tiles of two bands of 128 rows) is run on one thread
// and on two in turn: two must never be slower. With --mesh, the job's
// three-point run and a piecewise run over a mesh of 8 x 8 cells (a 7 x 7
// lattice of points inside, shifted a little, and points on the border: 128
// triangles) are run in alternating pairs, each pair in turn order.
//
//   mapotvar-bench-pass [--wide | --mesh] FOLDER [RUNS [PATH]]     (FOLDER made by mapotvar-bench-job)

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load/ProjectLoad.h"
#include "project/ProjectFile.h"
#include "render/PiecewiseRaster.h"
#include "render/TransformRaster.h"
#include "render/pass/SampleModel.h"

using namespace mapotvar;
using Clock = std::chrono::steady_clock;

namespace {

// One Map per sample, in two threads: the definition the fast paths must meet.
TOutputBitmap Reference(const TRunSettings& settings, const TPicture& picture)
{
    const auto [W, H] = OutputSize(settings);
    TOutputBitmap bitmap(W, H);
    std::thread other([&, H = H] { SampleByDefinition(settings, picture, bitmap, H / 2, H); });
    SampleByDefinition(settings, picture, bitmap, 0, H / 2);
    other.join();
    return bitmap;
}

bool ProcessorHas(const std::string& path)
{
    if (path == "avx2")
        return __builtin_cpu_supports("avx2");
    if (path == "avx512")
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One thread against two on a very wide, low output, in turn.
int WideCase(TRunSettings settings, const TPicture& picture, int runs)
{
    constexpr std::int32_t Wide = 4194304, High = 256;
    const double middleX = (settings.XOd + settings.XDo) / 2, middleY = (settings.YOd + settings.YDo) / 2;
    settings.XOd = std::floor(middleX) - Wide / 2 / settings.PixelsPerMetre;
    settings.XDo = settings.XOd + double(Wide) / settings.PixelsPerMetre;
    settings.YOd = std::floor(middleY);
    settings.YDo = settings.YOd + double(High) / settings.PixelsPerMetre;
    const auto [W, H] = OutputSize(settings);
    std::printf("wide output: %d x %d samples, %d runs each, one thread and two in turn\n", W, H, runs);
    std::vector<double> seconds[2];
    std::optional<TRunResult> first[2];
    for (int k = 0; k < runs; ++k)
        for (int threads : {1, 2}) {
            TPassOptions options;
            options.Threads = threads;
            const auto start = Clock::now();
            auto result = TransformRaster(settings, picture, {}, options);
            seconds[threads - 1].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (!first[threads - 1])
                first[threads - 1] = std::move(result);
        }
    const bool same = first[0] && first[1] && first[0]->Bitmap.Bits == first[1]->Bitmap.Bits;
    const double one = Median(seconds[0]), two = Median(seconds[1]);
    std::printf("  one thread  median %7.1f ms  best %7.1f ms\n", one * 1000, *std::min_element(seconds[0].begin(), seconds[0].end()) * 1000);
    std::printf("  two threads median %7.1f ms  best %7.1f ms  (%s pass; %s)\n", two * 1000,
                *std::min_element(seconds[1].begin(), seconds[1].end()) * 1000, first[1] ? first[1]->PassName : "-",
                same ? "bit-identical to one thread" : "DIFFERS from one thread");
    return same ? 0 : 1;
}

// The job's transform with a little distortion, as a mesh of 8 x 8 cells
// over the output: the inner 7 x 7 points shifted up to a fifth of a cell in
// the grid and two pixels in the picture, the border points on the extent the
// samples cover.
TControlMesh LatticeMesh(const TRunSettings& settings)
{
    const auto [W, H] = OutputSize(settings);
    TMapotvar T;
    T.Define(settings.JtskA, settings.JtskB, settings.JtskC, settings.ImgA, settings.ImgB, settings.ImgC);
    const double x0 = settings.XOd, y0 = settings.YOd;
    const double x1 = SampleGridX(W, settings) + 1.0 / settings.PixelsPerMetre, y1 = SampleGridY(H, settings);
    constexpr int Cells = 8;
    std::mt19937 random(28);
    std::uniform_real_distribution<double> unit(-1, 1);
    TControlMesh mesh;
    for (int j = 0; j <= Cells; ++j)
        for (int i = 0; i <= Cells; ++i) {
            const bool border = i == 0 || j == 0 || i == Cells || j == Cells;
            const double x = i == 0 ? x0 : i == Cells ? x1 : x0 + (i + (border ? 0 : 0.2 * unit(random))) * (x1 - x0) / Cells;
            const double y = j == 0 ? y0 : j == Cells ? y1 : y0 + (j + (border ? 0 : 0.2 * unit(random))) * (y1 - y0) / Cells;
            const TRealPoint picture = T.Map({x, y});
            mesh.Vertices.push_back({{picture.X + 2 * unit(random), picture.Y + 2 * unit(random)}, {x, y}});
        }
    for (std::int32_t j = 0; j < Cells; ++j)
        for (std::int32_t i = 0; i < Cells; ++i) {
            const std::int32_t a = j * (Cells + 1) + i, b = a + 1, c = a + Cells + 1, d = c + 1;
            mesh.Triangles.push_back({a, b, d});
            mesh.Triangles.push_back({a, d, c});
        }
    return mesh;
}

// The three-point run against the piecewise one, in alternating pairs.
int MeshCase(const TRunSettings& settings, const TPicture& picture, int runs)
{
    const TControlMesh mesh = LatticeMesh(settings);
    const auto [W, H] = OutputSize(settings);
    std::printf("piecewise against three-point: %d x %d samples, %zu triangles, %d pairs, the order turned each pair\n", W, H,
                mesh.Triangles.size(), runs);
    std::vector<double> three, piecewise, ratios;
    const char* name = "-";
    for (int k = 0; k < runs; ++k) {
        double pair[2];
        for (int turn = 0; turn < 2; ++turn) {
            const bool usesMesh = (turn + k) % 2 == 1;
            const auto start = Clock::now();
            const auto result = usesMesh ? TransformRasterPiecewise(settings, mesh, picture) : TransformRaster(settings, picture);
            pair[usesMesh] = std::chrono::duration<double>(Clock::now() - start).count();
            if (usesMesh && result)
                name = result->PassName;
        }
        three.push_back(pair[0]), piecewise.push_back(pair[1]), ratios.push_back(pair[1] / pair[0]);
    }
    TPassOptions scalar;
    scalar.Path = TPassPath::Scalar;
    const bool same = TransformRasterPiecewise(settings, mesh, picture)->Bitmap.Bits ==
                      TransformRasterPiecewise(settings, mesh, picture, {}, scalar)->Bitmap.Bits;
    std::printf("  three-point median %7.1f ms  best %7.1f ms\n", Median(three) * 1000, *std::min_element(three.begin(), three.end()) * 1000);
    std::printf("  piecewise   median %7.1f ms  best %7.1f ms  (%s pass; %s)\n", Median(piecewise) * 1000,
                *std::min_element(piecewise.begin(), piecewise.end()) * 1000, name,
                same ? "bit-identical to the scalar path" : "DIFFERS from the scalar path");
    // The pass alone carries all of the mesh's cost; the goal is for the whole run.
    std::printf("  piecewise / three-point, the pass alone: median of the pairs %.3f "
                "(the whole run's goal of 1.15 is control_benchmark.py's)\n",
                Median(ratios));
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool wide = argc > 1 && std::string(argv[1]) == "--wide";
    const bool meshCase = argc > 1 && std::string(argv[1]) == "--mesh";
    if (wide || meshCase)
        --argc, ++argv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: mapotvar-bench-pass [--wide | --mesh] FOLDER [RUNS [PATH]]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // fonts for metafile pictures; no window
    QGuiApplication application(argc, argv);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = std::string(argv[1]) + "/job.mvp";
    if (!ReadProjectFile(state))
        return 1;
    TPicture picture;
    LoadProjectPicture(state, picture);
    const TRunSettings settings = TRunSettings::From(state);
    if (wide)
        return WideCase(settings, picture, runs);
    if (meshCase)
        return MeshCase(settings, picture, runs);
    const auto [W, H] = OutputSize(settings);
    const double samples = double(W) * H;
    const TOutputBitmap expected = std::getenv("MAPOTVAR_BENCH_NO_CHECK") ? TOutputBitmap(W, H) : Reference(settings, picture);

    std::printf("pass alone: %d x %d samples, %d runs each, this processor: %s\n", W, H, runs,
                ProcessorHas("avx512") ? "AVX-512" : ProcessorHas("avx2") ? "AVX2" : "neither");
    bool allExact = true;
    const std::pair<const char*, TPassPath> paths[] = {{"scalar", TPassPath::Scalar}, {"avx2", TPassPath::Avx2}, {"avx512", TPassPath::Avx512}};
    for (const auto& [path, kind] : paths) {
        if (argc > 3 && std::string(argv[3]) != path)
            continue;
        if (!ProcessorHas(path))
            continue;
        TPassOptions options;
        options.Path = kind;
        std::vector<double> seconds;
        bool exact = true;
        for (int k = 0; k < runs; ++k) {
            const auto start = Clock::now();
            const auto result = TransformRaster(settings, picture, {}, options);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            exact = exact && result && result->Bitmap.Bits == expected.Bits && std::string(result->PassName) == path;
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        std::printf("  %-7s median %7.1f ms  best %7.1f ms  %7.0f Msamples/s  %s\n", path, median * 1000, seconds[0] * 1000,
                    samples / median / 1e6, exact ? "bit-identical to one Map per sample" : "DIFFERS from one Map per sample (or another path ran)");
        allExact = allExact && exact;
    }
    return allExact ? 0 : 1;
}
