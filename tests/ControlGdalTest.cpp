// Our exported -gcp lines read by GDAL give our least-squares affine.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "ControlFixture.h"
#include "TempFolder.h"
#include "control/AffineFit.h"
#include "control/QgisPoints.h"

using namespace mapotvar;
using namespace mapotvar::testing;

namespace {
// Returns the first interpreter that can import both GDAL's Python bindings and numpy, provided
// gdal_translate also runs; an empty string makes the test skip instead of fail.
std::string PythonWithGdal()
{
    // The absolute path is tried first, then whatever python3 the PATH finds; the gdal_translate
    // check is repeated for each candidate.
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(python) + " -c 'import osgeo.gdal, numpy' >/dev/null 2>&1").c_str()) == 0 &&
            std::system("gdal_translate --version >/dev/null 2>&1") == 0)
            return python;
    return {};
}
} // namespace

using ControlGdal = TTempFolderTest;

TEST_F(ControlGdal, GcpLinesReproduceTheAffine)
{
    const std::string python = PythonWithGdal();
    if (python.empty())
        GTEST_SKIP() << "gdal_translate or GDAL's Python bindings with numpy are not installed";
    const TControlPointSet set = LatticeSheet();
    const TAffineFit fit = FitAffine(set);
    const std::string gcp = (Folder / "sheet.gcp").string();
    WriteGdalGcpFile(gcp, set);
    const std::string output = (Folder / "coefficients.txt").string();
    // The script's output goes to coefficients.txt, which the reads below expect to hold six
    // numbers for GDAL and then six for numpy, in the order of ours.
    const std::string command = python + " " + MAPOTVAR_SOURCE_DIR "/tests/control_gdal_check.py " + gcp + " " + Folder.string() + " > " + output;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    const TMapotvar& t = fit.Transform;
    // The same order as the reads: the x row (XX, XY, X0), then the y row (YX, YY, Y0).
    const std::array<double, 6> ours = {t.XX, t.XY, t.X0, t.YX, t.YY, t.Y0};
    for (const char* who : {"GDAL", "numpy"}) {
        std::array<double, 6> theirs;
        for (double& value : theirs)
            ASSERT_TRUE(in >> value) << who;
        // Factors to 1e-9 relative; the constants (about 10^7 px, from grid
        // values of 10^6 m) compared on the fitted positions, to 1e-6 px.
        for (int k : {0, 1, 3, 4})
            EXPECT_NEAR(theirs[k], ours[k], 1e-9 * 10) << who << " coefficient " << k;
        for (const TControlPoint& p : set.Points) {
            // The grid values are near 10^6, so the sums are taken in long double to keep the
            // cancellation below the 1e-6 px tolerance.
            const long double x = static_cast<long double>(theirs[0]) * p.Grid.X + static_cast<long double>(theirs[1]) * p.Grid.Y + theirs[2];
            const long double y = static_cast<long double>(theirs[3]) * p.Grid.X + static_cast<long double>(theirs[4]) * p.Grid.Y + theirs[5];
            EXPECT_NEAR(static_cast<double>(x), t.Map(p.Grid).X, 1e-6) << who << ' ' << p.Name;
            EXPECT_NEAR(static_cast<double>(y), t.Map(p.Grid).Y, 1e-6) << who << ' ' << p.Name;
        }
    }
}
