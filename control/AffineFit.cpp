#include "control/AffineFit.h"

#include <algorithm>
#include <cmath>

#include "control/ControlErrors.h"
#include "control/ExactPredicates.h"

namespace mapotvar {

namespace {

using E = Extended;

std::string Labels(const TControlPointSet& set, const std::vector<int>& indexes)
{
    std::string text;
    for (int index : indexes)
        text += (text.empty() ? "" : ", ") + PointLabel(set.Points[index]);
    return text;
}

// Solves the 3 x 3 system m x = r by elimination with partial pivoting.
std::array<E, 3> Solve3(std::array<std::array<E, 3>, 3> m, std::array<E, 3> r)
{
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col]))
                pivot = row;
        std::swap(m[col], m[pivot]);
        std::swap(r[col], r[pivot]);
        for (int row = col + 1; row < 3; ++row) {
            const E factor = m[row][col] / m[col][col];
            for (int k = col; k < 3; ++k)
                m[row][k] -= factor * m[col][k];
            r[row] -= factor * r[col];
        }
    }
    std::array<E, 3> x{};
    for (int row = 2; row >= 0; --row) {
        E sum = r[row];
        for (int k = row + 1; k < 3; ++k)
            sum -= m[row][k] * x[k];
        x[row] = sum / m[row][row];
    }
    return x;
}

} // namespace

void CheckFitPoints(const TControlPointSet& set)
{
    const std::vector<int> used = set.EnabledIndexes();
    if (used.size() < 3)
        throw EControlError("Transformace potřebuje aspoň tři zapnuté body, zapnuté jsou " +
                            (used.empty() ? std::string("žádné") : "jen " + Labels(set, used)));
    for (std::size_t i = 0; i < used.size(); ++i) {
        const TControlPoint& p = set.Points[used[i]];
        if (!std::isfinite(p.Grid.X) || !std::isfinite(p.Grid.Y) || !std::isfinite(p.Picture.X) || !std::isfinite(p.Picture.Y))
            throw EControlError("Bod " + PointLabel(p) + " nemá konečné souřadnice");
        for (std::size_t j = 0; j < i; ++j)
            if (set.Points[used[j]].Grid == p.Grid)
                throw EControlError("Body " + PointLabel(set.Points[used[j]]) + " a " + PointLabel(p) +
                                    " mají stejnou polohu v síti");
    }
    const TRealPoint a = set.Points[used[0]].Grid, b = set.Points[used[1]].Grid;
    if (std::all_of(used.begin() + 2, used.end(), [&](int k) { return Orientation(a, b, set.Points[k].Grid) == 0; }))
        throw EControlError("Všechny zapnuté body (" + Labels(set, used) + ") leží v síti na jedné přímce");
}

TAffineFit FitAffine(const TControlPointSet& set)
{
    CheckFitPoints(set);
    TAffineFit fit;
    fit.Used = set.EnabledIndexes();
    const E n = static_cast<E>(fit.Used.size());

    E sumX = 0, sumY = 0;
    for (int index : fit.Used)
        sumX += set.Points[index].Grid.X, sumY += set.Points[index].Grid.Y;
    fit.GridCentre = {static_cast<double>(sumX / n), static_cast<double>(sumY / n)};

    // Grid values are near 10^6 m and a sheet spans a few hundred metres: the
    // uncentred normal matrix would have a condition number of about
    // (10^6 / 300)^2 ~ 10^7 times the centred one, costing seven digits. Centred,
    // the differences are exact (two doubles within a factor of two subtract
    // exactly), the matrix is nearly block-diagonal ([Sxx Sxy 0; Sxy Syy 0; 0 0 n]
    // up to rounding) and its condition is that of the points' spread: about 1
    // for a grid of crosses, growing only as the points crowd onto a line.
    // Solved in extended precision (64-bit significand), the coefficients are
    // good to the last bit of a double for any sheet that is not nearly
    // degenerate.
    std::array<std::array<E, 3>, 3> m{};
    std::array<E, 3> rx{}, ry{};
    for (int index : fit.Used) {
        const TControlPoint& p = set.Points[index];
        const E row[3] = {E(p.Grid.X) - fit.GridCentre.X, E(p.Grid.Y) - fit.GridCentre.Y, 1};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                m[i][j] += row[i] * row[j];
            rx[i] += row[i] * p.Picture.X;
            ry[i] += row[i] * p.Picture.Y;
        }
    }
    const std::array<E, 3> cx = Solve3(m, rx), cy = Solve3(m, ry);
    TMapotvar& t = fit.Transform;
    t.XX = static_cast<double>(cx[0]);
    t.XY = static_cast<double>(cx[1]);
    t.YX = static_cast<double>(cy[0]);
    t.YY = static_cast<double>(cy[1]);
    // The constant from the stored factors, so Map(centre) gives the fitted
    // picture point of the centre to the last bit.
    t.X0 = static_cast<double>(cx[2] - (E(t.XX) * fit.GridCentre.X + E(t.XY) * fit.GridCentre.Y));
    t.Y0 = static_cast<double>(cy[2] - (E(t.YX) * fit.GridCentre.X + E(t.YY) * fit.GridCentre.Y));
    t.Valid = true;
    for (double value : {t.XX, t.XY, t.YX, t.YY, t.X0, t.Y0})
        if (!std::isfinite(value))
            throw EControlError("Zapnuté body (" + Labels(set, fit.Used) + ") nedávají použitelnou transformaci");
    return fit;
}

} // namespace mapotvar
