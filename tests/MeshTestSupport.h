#pragma once

// Meshes for the tests of the piecewise run: a lattice over a rectangle,
// shifted at random, each cell cut along a random diagonal, the corners of
// every triangle in a random order, the triangles shuffled.

#include <algorithm>
#include <cmath>
#include <random>

#include "control/ControlMesh.h"

namespace mapotvar {

struct TLatticeCase {
    double X0, Y0, X1, Y1;            // the rectangle the mesh covers exactly, in grid metres
    int Columns, Rows;                // cells
    double Shift;                     // the largest shift of a point, in cells
    double Quantum;                   // grid positions rounded to multiples of this (0: not rounded)
    TRealPoint PictureAt0, PerMetreX, PerMetreY; // picture = PictureAt0 + (X - X0) PerMetreX + (Y - Y0) PerMetreY
    double PictureShift;              // the largest picture shift of a point, in pixels
};

inline TControlMesh LatticeMesh(const TLatticeCase& c, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1, 1);
    const auto rounded = [&](double value) { return c.Quantum > 0 ? std::round(value / c.Quantum) * c.Quantum : value; };
    TControlMesh mesh;
    const double cellX = (c.X1 - c.X0) / c.Columns, cellY = (c.Y1 - c.Y0) / c.Rows;
    for (int j = 0; j <= c.Rows; ++j)
        for (int i = 0; i <= c.Columns; ++i) {
            // The outer points move along the border only, the corners not at all.
            double x = i == 0 ? c.X0 : i == c.Columns ? c.X1 : rounded(c.X0 + (i + c.Shift * unit(random)) * cellX);
            double y = j == 0 ? c.Y0 : j == c.Rows ? c.Y1 : rounded(c.Y0 + (j + c.Shift * unit(random)) * cellY);
            const TRealPoint grid{x, y};
            const TRealPoint picture{c.PictureAt0.X + (x - c.X0) * c.PerMetreX.X + (y - c.Y0) * c.PerMetreY.X + c.PictureShift * unit(random),
                                     c.PictureAt0.Y + (x - c.X0) * c.PerMetreX.Y + (y - c.Y0) * c.PerMetreY.Y + c.PictureShift * unit(random)};
            mesh.Vertices.push_back({picture, grid});
        }
    const auto at = [&](int i, int j) { return static_cast<std::int32_t>(j * (c.Columns + 1) + i); };
    for (int j = 0; j < c.Rows; ++j)
        for (int i = 0; i < c.Columns; ++i) {
            const std::int32_t a = at(i, j), b = at(i + 1, j), d = at(i, j + 1), e = at(i + 1, j + 1);
            if (random() % 2) {
                mesh.Triangles.push_back({a, b, e});
                mesh.Triangles.push_back({a, e, d});
            } else {
                mesh.Triangles.push_back({a, b, d});
                mesh.Triangles.push_back({b, e, d});
            }
        }
    for (auto& triangle : mesh.Triangles) {
        std::rotate(triangle.begin(), triangle.begin() + random() % 3, triangle.end());
        if (random() % 2)
            std::swap(triangle[1], triangle[2]);
    }
    std::shuffle(mesh.Triangles.begin(), mesh.Triangles.end(), random);
    return mesh;
}

} // namespace mapotvar
