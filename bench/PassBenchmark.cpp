// The raster pass alone: the time inside TransformRaster on the benchmark job,
// for each path this processor has (MAPOTVAR_PASS=scalar, avx2, avx512), as
// samples per second; and a check that every path gives, bit for bit, what
// one Map per sample gives.
//
//   mapotvar-bench-pass FOLDER [RUNS [PATH]]     (FOLDER made by mapotvar-bench-job)

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "load/ProjectLoad.h"
#include "project/ProjectFile.h"
#include "render/TransformRaster.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mapotvar-bench-pass FOLDER [RUNS]\n");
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
    const auto [W, H] = OutputSize(settings);
    const double samples = double(W) * H;
    const TOutputBitmap expected = std::getenv("MAPOTVAR_BENCH_NO_CHECK") ? TOutputBitmap(W, H) : Reference(settings, picture);

    std::printf("pass alone: %d x %d samples, %d runs each, this processor: %s\n", W, H, runs,
                __builtin_cpu_supports("avx512f") ? "AVX-512" : __builtin_cpu_supports("avx2") ? "AVX2" : "neither");
    bool allExact = true;
    for (const char* path : {"scalar", "avx2", "avx512"}) {
        if (argc > 3 && std::string(argv[3]) != path)
            continue;
        if ((std::string(path) == "avx2" && !__builtin_cpu_supports("avx2")) ||
            (std::string(path) == "avx512" && !__builtin_cpu_supports("avx512f")))
            continue;
        setenv("MAPOTVAR_PASS", path, 1);
        std::vector<double> seconds;
        bool exact = true;
        for (int k = 0; k < runs; ++k) {
            const auto start = Clock::now();
            const auto result = TransformRaster(settings, picture);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            exact = exact && result && result->Bitmap.Bits == expected.Bits;
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        std::printf("  %-7s median %7.1f ms  best %7.1f ms  %7.0f Msamples/s  %s\n", path, median * 1000, seconds[0] * 1000,
                    samples / median / 1e6, exact ? "bit-identical to one Map per sample" : "DIFFERS from one Map per sample");
        allExact = allExact && exact;
    }
    return allExact ? 0 : 1;
}
