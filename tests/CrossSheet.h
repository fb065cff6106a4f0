#pragma once

// A small synthetic sheet for the cross finder and the batch: a 100 m grid
// of crosses at 4 pixels a metre, turned and gently warped as paper is, with
// the true picture position of every node known.

#include <cmath>
#include <cstdint>
#include <functional>

#include "geometry/Geom.h"
#include "tests/CrossDrawing.h"

namespace mapotvar::testing {

struct TCrossSheet {
    // The crop: X from 740050 to 740750, Y from 1045050 to 1045550 (7 x 5 nodes).
    static constexpr double XOd = 740050, XDo = 740750, YOd = 1045050, YDo = 1045550, Step = 100;
    static constexpr std::int64_t Width = 3000, Height = 2200;
    static constexpr double Arm = 30, StrokeWidth = 3;

    // Grid X grows leftward and Y downward on the picture, turned by 1.3 degrees,
    // with a smooth warp of up to 2 px.
    static TRealPoint TruePicture(TRealPoint grid)
    {
        const double turn = 1.3 * 3.14159265358979323846 / 180, scale = 4;
        const double dx = grid.X - 740000, dy = grid.Y - 1045000;
        const double x = 2900 + scale * (-std::cos(turn) * dx - std::sin(turn) * dy);
        const double y = 100 + scale * (-std::sin(turn) * dx + std::cos(turn) * dy);
        const double warpX = 2 * std::sin(dx / 700 * 3.14159) * std::cos(dy / 500);
        const double warpY = 1.5 * std::sin(dy / 500 * 3.14159);
        return {x + warpX, y + warpY};
    }

    // The placement a rough click of three nodes gives: each a few pixels off.
    static TMapotvar RoughStart()
    {
        const TRealPoint a{740100, 1045100}, b{740700, 1045100}, c{740100, 1045500};
        const TRealPoint pa = TruePicture(a), pb = TruePicture(b), pc = TruePicture(c);
        TMapotvar start;
        start.Define(a, b, c, {pa.X + 6, pa.Y - 5}, {pb.X - 7, pb.Y + 4}, {pc.X + 5, pc.Y + 6});
        return start;
    }

    // Draws every node's cross but those the filter leaves out.
    static void Draw(TCanvas& canvas, const std::function<bool(std::int64_t k, std::int64_t l)>& keep = {})
    {
        const double turn = 1.3;
        for (std::int64_t k = 7401; k <= 7407; ++k)
            for (std::int64_t l = 10451; l <= 10455; ++l)
                if (!keep || keep(k, l))
                    canvas.Cross(TruePicture({double(k) * Step, double(l) * Step}), Arm, StrokeWidth, turn);
    }
};

} // namespace mapotvar::testing
