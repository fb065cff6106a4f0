#pragma once

// How a printed sheet lands on a scan: paper millimetres (from the map face's
// top-left corner, right and down) to picture pixels (the centre of column c,
// row r at (c, r)). Unequal shrink, a smooth warp, a few local shifts and a
// turn about the sheet's centre. Everything drawn on a synthetic sheet goes
// through Map, so a cross's true picture position is exactly Map of its node.

#include <array>
#include <cmath>
#include <random>

namespace mapotvar {

struct TPaperPoint {
    double X = 0; // millimetres to the right of the map face's left edge
    double Y = 0; // millimetres down from its top edge
};

struct TLocalShift {
    TPaperPoint Centre;
    double Sigma = 0; // mm
    double Dx = 0, Dy = 0; // mm at the centre
};

struct TPaperDistortion {
    double FaceWidth = 0, FaceHeight = 0; // the map face in mm
    double DotsPerMm = 0;
    double ShrinkX = 0, ShrinkY = 0; // 0 ... 0.005
    double WarpMm = 0; // the warp's largest displacement
    std::array<double, 4> WarpWave {}; // two wave vectors (1/mm)
    std::array<double, 4> WarpPhase {};
    std::array<TLocalShift, 4> Shifts {};
    double TurnDegrees = 0;
    double CentreX = 0, CentreY = 0; // picture pixels where the face's centre lands

    // The warp's two components each reach WarpMm / sqrt 2, so its length stays within WarpMm.
    TPaperPoint Warp(TPaperPoint p) const
    {
        const double a = WarpMm / std::sqrt(2.0);
        const double s1 = std::sin(WarpWave[0] * p.X + WarpWave[1] * p.Y + WarpPhase[0]);
        const double s2 = std::sin(WarpWave[2] * p.X + WarpWave[3] * p.Y + WarpPhase[1]);
        const double s3 = std::sin(WarpWave[1] * p.X - WarpWave[2] * p.Y + WarpPhase[2]);
        const double s4 = std::sin(WarpWave[3] * p.X - WarpWave[0] * p.Y + WarpPhase[3]);
        return { a * (0.6 * s1 + 0.4 * s2), a * (0.6 * s3 + 0.4 * s4) };
    }

    // Paper mm -> picture pixels.
    TPaperPoint Map(TPaperPoint p) const
    {
        double dx = (p.X - FaceWidth / 2) * (1 - ShrinkX);
        double dy = (p.Y - FaceHeight / 2) * (1 - ShrinkY);
        const TPaperPoint w = Warp(p);
        dx += w.X, dy += w.Y;
        for (const TLocalShift& s : Shifts) {
            const double ex = p.X - s.Centre.X, ey = p.Y - s.Centre.Y;
            const double g = std::exp(-(ex * ex + ey * ey) / (2 * s.Sigma * s.Sigma));
            dx += s.Dx * g, dy += s.Dy * g;
        }
        const double turn = TurnDegrees * M_PI / 180;
        const double c = std::cos(turn), s = std::sin(turn);
        return { CentreX + DotsPerMm * (c * dx - s * dy), CentreY + DotsPerMm * (s * dx + c * dy) };
    }

    // Draws every parameter from the seed's generator within the limits of real paper.
    static TPaperDistortion Random(std::mt19937_64& random, double faceWidth, double faceHeight, double dotsPerMm)
    {
        std::uniform_real_distribution<double> unit(0, 1);
        TPaperDistortion d;
        d.FaceWidth = faceWidth, d.FaceHeight = faceHeight, d.DotsPerMm = dotsPerMm;
        d.ShrinkX = 0.005 * unit(random);
        d.ShrinkY = 0.005 * unit(random);
        d.WarpMm = 0.4 + 0.6 * unit(random);
        // Wavelengths of one to two sheet widths: the warp bends, it does not ripple.
        for (double& k : d.WarpWave)
            k = (unit(random) < 0.5 ? -1 : 1) * 2 * M_PI / (faceWidth * (1 + unit(random)))
                * (0.3 + 0.7 * unit(random));
        for (double& phase : d.WarpPhase)
            phase = 2 * M_PI * unit(random);
        for (TLocalShift& s : d.Shifts) {
            s.Centre = { faceWidth * unit(random), faceHeight * unit(random) };
            s.Sigma = 30 + 40 * unit(random);
            const double size = 0.1 + 0.2 * unit(random), angle = 2 * M_PI * unit(random);
            s.Dx = size * std::cos(angle), s.Dy = size * std::sin(angle);
        }
        d.TurnDegrees = 6 * unit(random) - 3;
        return d;
    }
};

} // namespace mapotvar
