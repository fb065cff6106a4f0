// Mouse picking on the preview and the pointer readout.
#include <QLabel>
#include <QProgressBar>
#include <cmath>
#include <iterator>

#include "geometry/FixedText.h"
#include "geometry/Rounding.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"
#include "ui/StripLabel.h"

namespace mapotvar {

namespace {

using E = Extended;

// Widens one axis of the crop rectangle by the grid cell whose lower line is
// nearest to the pointer; a bound of exactly 0 counts as unset.
void Widen(double pointer, std::int32_t perMetre, double& lower, double& upper)
{
    const double step = static_cast<double>(E(500) / perMetre); // formed, and stored, first
    const std::int64_t k = RoundHalfEven(E(pointer) / 500 * perMetre);
    const double low = static_cast<double>(Truncate(E(k) * step));
    const double high = static_cast<double>(Truncate(E(k + 1) * step));
    if (lower == 0 || lower > low)
        lower = low;
    if (upper == 0 || upper < high)
        upper = high;
}

} // namespace

// An armed pick shows: a cross over the preview, and what the click will do.
void TMapotvarDlg::ShowPickMode()
{
    static const char* const Hints[] = {
        "",
        "Kliknutím do obrázku umístíte bod A",
        "Kliknutím do obrázku umístíte bod B",
        "Kliknutím do obrázku umístíte bod C",
        "Kliknutím rozšíříte ořezovou plochu o čtverec sítě",
        "Kliknutím do obrázku umístíte nový sesouhlasovací bod",
    };
    const std::uint8_t mode = State.PickMode < std::size(Hints) ? State.PickMode : 0;
    if (mode == 0)
        PaintBox->unsetCursor();
    else
        PaintBox->setCursor(Qt::CrossCursor);
    PickPnl->SetFullText(QString::fromUtf8(Hints[mode]));
    PickPnl->setVisible(mode != 0);
    Progress->setVisible(mode == 0 || Running);
}

void TMapotvarDlg::AMnuClick() { State.PickMode = 1, ShowPickMode(); }
void TMapotvarDlg::BMnuClick() { State.PickMode = 2, ShowPickMode(); }
void TMapotvarDlg::CMnuClick() { State.PickMode = 3, ShowPickMode(); }
void TMapotvarDlg::Rozitmy1Click() { State.PickMode = 4, ShowPickMode(); }

void TMapotvarDlg::EscapeKeyPress()
{
    if (Finding)
        State.Stopped = true;
    if (State.PickMode == 0)
        return;
    State.PickMode = 0;
    ShowPickMode();
}

void TMapotvarDlg::ImageMouseDown(Qt::MouseButton, QPoint previewPoint)
{
    const auto picturePoint = [&] {
        return TRealPoint{static_cast<double>(RoundHalfEven(E(previewPoint.x()) / State.Zoom)),
                          static_cast<double>(RoundHalfEven(E(previewPoint.y()) / State.Zoom))};
    };
    switch (State.PickMode) {
    case 0: return;
    case 5:
        // A further point keeps what the zoom gives of the pointer's position.
        State.PickMode = 0;
        ShowPickMode();
        AddClickedPoint({static_cast<double>(E(previewPoint.x()) / State.Zoom), static_cast<double>(E(previewPoint.y()) / State.Zoom)});
        return;
    case 1: State.ImgA = picturePoint(); break;
    case 2: State.ImgB = picturePoint(); break;
    case 3: State.ImgC = picturePoint(); break;
    case 4: {
        // Without a density there is no grid cell: the rectangle stays as it is.
        const std::int32_t perMetre = State.PixelsPerMetre;
        const TRealPoint pointer = State.MouseJtsk;
        if (perMetre != 0 && std::isfinite(pointer.X) && std::isfinite(pointer.Y) && std::fabs(pointer.X) < 1e15 &&
            std::fabs(pointer.Y) < 1e15) {
            Widen(pointer.X, perMetre, State.XOd, State.XDo);
            Widen(pointer.Y, perMetre, State.YOd, State.YDo);
        }
        break;
    }
    default: break;
    }
    State.Modified = true;
    State.PickMode = 0;
    ShowPickMode();
    UpdateView();
}

void TMapotvarDlg::PaintBoxMouseMove(QPoint previewPoint)
{
    InfoPnl->SetFullText(QString());
    TMapotvar T;
    T.Define(State.ImgA, State.ImgB, State.ImgC, State.JtskA, State.JtskB, State.JtskC);
    if (!T.Valid)
        return;
    State.MouseJtsk = T.Map({static_cast<double>(E(previewPoint.x()) / State.Zoom), static_cast<double>(E(previewPoint.y()) / State.Zoom)});
    InfoPnl->SetFullText(QLatin1Char('[') + QString::fromStdString(FixedText(State.MouseJtsk.X, 2).substr(0, 16)) + QLatin1Char(',') +
                     QString::fromStdString(FixedText(State.MouseJtsk.Y, 2).substr(0, 16)) + QLatin1Char(']'));
}

} // namespace mapotvar
