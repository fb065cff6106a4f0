/*
 * Shows in the status strip how plausible the three control points are. ShowFor builds the
 * picture-to-grid transform from A, B and C and empties the strip when that transform is not
 * valid. Otherwise it writes the scale ratio, skew, rotation and any mirroring as the short text.
 * The second text gives the pixel sizes, the limits and, when the figures are beyond those limits,
 * a hint to check the points. Crossing the limits also turns the text bold red and puts a warning
 * sign in front of it.
 */
#include "ui/PlausibilityPnl.h"

#include <cmath>

#include "geometry/FixedText.h"
#include "geometry/Plausibility.h"

namespace mapotvar {

TPlausibilityPnl::TPlausibilityPnl(QWidget* parent) : TStripLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter); // a cut text keeps its start
    setContentsMargins(4, 0, 4, 0);
}

void TPlausibilityPnl::ShowFor(const TProjectState& state)
{
    TMapotvar pictureToGrid;
    pictureToGrid.Define(state.ImgA, state.ImgB, state.ImgC, state.JtskA, state.JtskB, state.JtskC);
    if (!pictureToGrid.Valid) {
        SetFullText(QString());
        return;
    }
    const TPlausibility figures = PlausibilityOf(pictureToGrid);
    const bool beyond = BeyondLimits(figures);
    const auto text = [](double value, int decimals) { return QString::fromStdString(FixedText(value, decimals)); };
    QString line = QStringLiteral("poměr %1 zkos. %2° otoč. %3°")
                       .arg(text(figures.ScaleRatio, 4), text(figures.SkewDegrees, 2), text(figures.RotationDegrees, 1));
    if (figures.Mirrored)
        line += QStringLiteral(" zrcadlený");
    // The style is set again on every valid call, so the red goes away as soon as the figures are
    // back within the limits.
    setStyleSheet(beyond ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    SetFullText(beyond ? QStringLiteral("⚠ ") + line : line,
                QStringLiteral("Věrohodnost bodů A, B, C: velikost pixelu %1 m v řádku, %2 m ve sloupci.\n"
                              "Mez: poměr měřítek ±%3 %, zkosení ±%4°, list nezrcadlený.%5")
                   .arg(text(figures.PixelSizeX, 4), text(figures.PixelSizeY, 4), text(ScaleRatioLimitPercent, 1),
                        text(SkewLimitDegrees, 1),
                        beyond ? QStringLiteral("\nMimo meze: zkontrolujte souřadnice bodů (překlep?).") : QString()));
}

} // namespace mapotvar
