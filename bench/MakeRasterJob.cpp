// Makes the raster benchmark's job in a folder: an 8000 x 8000 1-bit line
// drawing (about 5 % black), a project that turns it by 7 degrees with unequal
// scales near 2.9 picture pixels per metre and a little shear, and a crop that
// gives a 10000 x 10000 output at 4 pixels per metre. Prints the three control
// points as GDAL ground control points (pixel centres; E = -X, N = -Y).
//
//   mapotvar-bench-job FOLDER

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/AtomicFile.h"
#include "project/ProjectFile.h"
#include "raster/OutputBitmap.h"
#include "output/WriteBmp.h"
#include "render/WriteOutput.h"

using namespace mapotvar;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mapotvar-bench-job FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    constexpr int Size = 8000;
    TOutputBitmap drawing(Size, Size);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            if (x % 61 < 2 || y % 67 < 2 || (x + 2 * y) % 211 < 1 || ((x - y) % 173 + 173) % 173 < 1)
                drawing.Set(x, y, true);
    WriteFileAtomically((folder / "sheet.bmp").string(), BmpFileBytes(drawing));

    // Grid (X, Y) -> picture (u, v): scales 2.93 and 2.87 px/m, 7 degrees, shear 0.02.
    const double turn = 7 * M_PI / 180, sx = 2.93, sy = 2.87, shear = 0.02;
    const double X0 = 740000, Y0 = 1045000, u0 = 4000, v0 = 4000;
    const auto toPicture = [&](double X, double Y) {
        const double dx = X0 - X, dy = Y - Y0; // grid X grows to the west: picture u falls with it
        const double a = sx * dx + shear * sx * dy, b = sy * dy;
        return TRealPoint{u0 + std::cos(turn) * a - std::sin(turn) * b, v0 + std::sin(turn) * a + std::cos(turn) * b};
    };
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = (folder / "job.mvp").string();
    state.PictureFileName = (folder / "sheet.bmp").string();
    state.OutputFileName = (folder / "out.bmp").string();
    state.JtskA = {X0 - 1000, Y0 - 1000};
    state.JtskB = {X0 + 1000, Y0 - 900};
    state.JtskC = {X0 - 800, Y0 + 1100};
    state.ImgA = toPicture(state.JtskA.X, state.JtskA.Y);
    state.ImgB = toPicture(state.JtskB.X, state.JtskB.Y);
    state.ImgC = toPicture(state.JtskC.X, state.JtskC.Y);
    state.XOd = X0 - 1250, state.XDo = X0 + 1250;
    state.YOd = Y0 - 1250, state.YDo = Y0 + 1250;
    state.PixelsPerMetre = 4;
    WriteProjectFile(state);

    for (const auto& [grid, picture] : {std::pair{state.JtskA, state.ImgA}, {state.JtskB, state.ImgB}, {state.JtskC, state.ImgC}})
        std::printf("-gcp %.6f %.6f %.6f %.6f ", picture.X + 0.5, picture.Y + 0.5, -grid.X, -grid.Y);
    std::printf("\n-te %.3f %.3f %.3f %.3f -tr 0.25 0.25\n", -state.XDo, -state.YDo, -state.XOd, -state.YOd);
}
