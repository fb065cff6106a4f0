#include "ui/MapotvarDlg.h"

#include <QCursor>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <new>

#include "base/Errors.h"
#include "geometry/Rounding.h"
#include "load/ProjectLoad.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"
#include "ui/BusyCursor.h"
#include "ui/PaintBox.h"
#include "ui/PlausibilityPnl.h"
#include "ui/PreviewImage.h"
#include "ui/StripLabel.h"

namespace mapotvar {

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

const QString ErrorCaption = QStringLiteral("Chyba");

} // namespace

// ---------------------------------------------------------------- picture and zoom

void TMapotvarDlg::VstupniObrazekMnuClick()
{
    if (Running)
        return;
    const std::optional<std::string> chosen = Choose(LoadDlg, State.PictureFileName);
    if (!chosen)
        return;
    State.PictureFileName = *chosen;
    Image->show();
    QString failure;
    try {
        TPicture picture;
        {
            const TBusyCursor busy;
            picture = LoadPicture(*chosen);
        }
        Image->SetPicture(std::move(picture));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        // Nothing of the previous picture stays in force: the size the run
        // uses is always that of the picture it samples, here none.
        Image->hide();
        Image->SetPicture({});
        Dialogs.ErrorBox(this, ErrorCaption,
                         QStringLiteral("Chyba při čtení obrázku\n") + Text(*chosen) + QLatin1Char('\n') + failure);
    }
    State.PicWidth = Image->Picture->Width;
    State.PicHeight = Image->Picture->Height;
    PaintBox->show();
    State.Modified = true;
    UpdateView();
}

void TMapotvarDlg::UpdateView()
{
    FitControl();
    const int width = Low32(RoundHalfEven(Extended(State.PicWidth) * State.Zoom));
    const int height = Low32(RoundHalfEven(Extended(State.PicHeight) * State.Zoom));
    Image->resize(width, height);
    PaintBox->resize(width, height);
    SizeScrollContent();
    if (PaintBox->isVisible())
        PaintBox->repaint();
    PlausibilityPnl->ShowFor(State);
}

void TMapotvarDlg::ZoomClick(QAction* sender)
{
    // The steps around the seven are no zoom of their own.
    if (sender == ZoomInMnu || sender == ZoomOutMnu) {
        sender->trigger();
        return;
    }
    if (!sender->isCheckable())
        return;
    const double oldZoom = State.Zoom == 0 ? 1 : State.Zoom;
    State.Zoom = sender->data().toDouble();
    for (QAction* item : {Zoom_2, Zoom_1, Zoom0, Zoom1, Zoom2, Zoom3, Zoom4})
        item->setChecked(item == sender);
    // The picture point at the view's corner stays there, as far as the
    // scroll range in force (the old one) allows.
    for (QScrollBar* bar : {ScrollBox1->horizontalScrollBar(), ScrollBox1->verticalScrollBar()})
        bar->setValue(Low32(RoundHalfEven(Extended(bar->value()) / oldZoom * State.Zoom)));
    UpdateView();
}

void TMapotvarDlg::ZoomStep(int steps, QPoint viewPoint)
{
    QAction* const zooms[] = {Zoom_2, Zoom_1, Zoom0, Zoom1, Zoom2, Zoom3, Zoom4}; // largest first
    int current = 2;
    for (int k = 0; k < 7; ++k)
        if (zooms[k]->data().toDouble() == State.Zoom)
            current = k;
    const int next = std::clamp(current - steps, 0, 6);
    if (next == current)
        return;
    QScrollBar* bars[] = {ScrollBox1->horizontalScrollBar(), ScrollBox1->verticalScrollBar()};
    const int at[] = {viewPoint.x(), viewPoint.y()};
    // The picture point under viewPoint, before the zoom changes.
    Extended picture[2];
    for (int axis = 0; axis < 2; ++axis)
        picture[axis] = (Extended(bars[axis]->value()) + at[axis]) / State.Zoom;
    State.Zoom = zooms[next]->data().toDouble();
    for (QAction* item : zooms)
        item->setChecked(item == zooms[next]);
    UpdateView(); // the scroll range of the new size first
    for (int axis = 0; axis < 2; ++axis)
        bars[axis]->setValue(Low32(RoundHalfEven(picture[axis] * State.Zoom - at[axis])));
}

// The keys keep the point under the pointer still when it is over the
// preview, as the wheel does; from the menu, the view's centre stays.
QPoint TMapotvarDlg::ZoomAnchor() const
{
    const QPoint pointer = ScrollBox1->viewport()->mapFromGlobal(QCursor::pos());
    return ScrollBox1->viewport()->rect().contains(pointer) ? pointer : ScrollBox1->viewport()->rect().center();
}

void TMapotvarDlg::ZoomInMnuClick() { ZoomStep(1, ZoomAnchor()); }
void TMapotvarDlg::ZoomOutMnuClick() { ZoomStep(-1, ZoomAnchor()); }

void TMapotvarDlg::PaintBoxMouseWheel(int angleDelta, Qt::KeyboardModifiers modifiers, QPoint previewPoint)
{
    if (!(modifiers & Qt::ControlModifier) || angleDelta == 0)
        return;
    // One step a notch; a fine wheel's smaller turns still step once.
    const int steps = angleDelta / 120 != 0 ? angleDelta / 120 : (angleDelta > 0 ? 1 : -1);
    ZoomStep(steps, PaintBox->mapTo(ScrollBox1->viewport(), previewPoint));
}

} // namespace mapotvar
