#pragma once

// A synthetic sheet for the control point tests: a 5 x 7 lattice of crosses
// every 100 m near (741000, 1045000), placed upright at 10 px per metre (grid
// X grows to the left on the picture, Y downward), with a smooth paper
// distortion of a few pixels on top.

#include <cmath>
#include <numbers>

#include "control/ControlPoint.h"
#include "control/Residuals.h"

namespace mapotvar::testing {

inline TRealPoint UndistortedPicture(TRealPoint grid)
{
    return {50 + 10 * (741400 - grid.X), 40 + 10 * (grid.Y - 1045000)};
}

// The paper's warp: up to about 3 px, smooth across the sheet.
inline TRealPoint DistortedPicture(TRealPoint grid)
{
    const double u = (grid.X - 741000) / 400, v = (grid.Y - 1045000) / 600;
    const TRealPoint p = UndistortedPicture(grid);
    return {p.X + 2.5 * std::sin(std::numbers::pi * u) * v + 0.4 * u, p.Y + 3 * u * v * v - 1.5 * std::cos(2 * v)};
}

// A, B and C at three lattice corners, the other 32 crosses found.
inline TControlPointSet LatticeSheet(TRealPoint (*picture)(TRealPoint) = DistortedPicture)
{
    TProjectAbc abc;
    const TRealPoint corners[3] = {{741000, 1045000}, {741400, 1045000}, {741000, 1045600}};
    for (int k = 0; k < 3; ++k)
        abc.Jtsk[k] = corners[k], abc.Img[k] = picture(corners[k]);
    TControlPointSet set = ControlPointSetFromProject(abc);
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 4; ++i) {
            const TRealPoint grid{741000.0 + 100 * i, 1045000.0 + 100 * j};
            if (grid == corners[0] || grid == corners[1] || grid == corners[2])
                continue;
            TControlPoint point;
            point.Name = "K" + std::to_string(i) + std::to_string(j);
            point.Kind = TPointKind::Found;
            point.Grid = grid;
            point.Picture = picture(grid);
            set.Points.push_back(point);
        }
    return set;
}

// A crop a little wider than the lattice whose width rounds up at 10 px/m
// (440.06 m -> 4401 columns), so the last column lies beyond XDo.
inline TCropRect LatticeCrop() { return {740980, 741420.06, 1044980, 1045620}; }
constexpr std::int32_t LatticeDensity = 10;

} // namespace mapotvar::testing
