// One cross located on a sheet, with everything the locator measured: for
// looking at a benchmark sheet's worst or missed crosses one by one.
//
//   mapotvar-bench-cross-probe PICTURE X Y RADIUS REACH UX UY VX VY

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "crosses/CrossLocate.h"
#include "picture/Picture.h"

using namespace mapotvar;

int main(int argc, char** argv)
{
    if (argc != 10) {
        std::fprintf(stderr, "usage: mapotvar-bench-cross-probe PICTURE X Y RADIUS REACH UX UY VX VY\n");
        return 2;
    }
    try {
        const TPicture picture = LoadPicture(argv[1]);
        double a[8];
        for (int k = 0; k < 8; ++k)
            a[k] = std::atof(argv[k + 2]);
        const TCrossLocation found = LocateCross(BlackViewOf(picture), {{a[0], a[1]}, {a[4], a[5]}, {a[6], a[7]}, a[2], a[3]});
        std::printf("found %d at %.3f %.3f score %.3f shape %c reason '%s'\n", found.Found, found.Picture.X, found.Picture.Y,
                    found.Score, found.Shape, found.Reason.c_str());
        for (const TArmFit& arm : found.Arms)
            std::printf("  arm present %d halves %d%d extent %.1f %.1f coverage %.3f width %.2f rms %.3f angle %.2f pixels %d\n",
                        arm.Present, arm.Halves[0], arm.Halves[1], arm.Extent[0], arm.Extent[1], arm.Coverage, arm.Width, arm.RmsPx,
                        arm.AngleDeg, arm.Pixels);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mapotvar-bench-cross-probe: %s\n", error.what());
        return 1;
    }
    return 0;
}
