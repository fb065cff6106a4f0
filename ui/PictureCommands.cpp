#include "ui/MapotvarDlg.h"

#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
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

} // namespace mapotvar
