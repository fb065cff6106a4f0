// "Najít kříže": the grid's crosses found on the sheet in the background,
// with progress in the strip and the title and a way to stop, then merged
// into the points.
#include <QAction>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "base/Errors.h"
#include "control/ControlErrors.h"
#include "crosses/CrossFinder.h"
#include "crosses/CrossMerge.h"
#include "crosses/CrossStart.h"
#include "geometry/FixedText.h"
#include "geometry/Rounding.h"
#include "picture/Picture.h"
#include "ui/BackgroundWork.h"
#include "ui/MapotvarDlg.h"
#include "ui/PointsPnl.h"
#include "ui/PreviewImage.h"

namespace mapotvar {

namespace {

const QString ErrorCaption = QStringLiteral("Chyba");

// The set with the last find's crosses taken out and the nodes they took
// from other points given back, so that a second find replaces the first.
void DropFoundCrosses(TControlPointSet& set)
{
    std::erase_if(set.Points, [](const TControlPoint& point) { return point.Kind == TPointKind::Found; });
    for (TControlPoint& point : set.Points)
        if (!point.Enabled && point.Reason == ReplacedByCrossReason)
            point.Enabled = true, point.Reason.clear();
}

} // namespace

void TMapotvarDlg::FindCrossesClick()
{
    if (Finding) {
        State.Stopped = true; // the button reads "Zastavit" meanwhile
        return;
    }
    if (Running)
        return;
    const std::shared_ptr<const TPicture> picture = Image->Picture;
    if (picture->Image.isNull()) {
        Dialogs.ErrorBox(this, ErrorCaption,
                         QStringLiteral("Není načten žádný vstupní obrázek\nZvolte ho v nabídce Paramerty - Vstupní obrázek"));
        return;
    }
    const double offered = DefaultCrossStep(State.XOd, State.XDo, State.YOd, State.YDo);
    const std::optional<double> step =
        TypedReal(Dialogs.InputBox(this, QStringLiteral("Hledání křížů"), QStringLiteral("Krok sítě křížů v metrech:"),
                                   QString::fromStdString(FixedText(offered, 0)))
                      .left(255));
    if (!step)
        return;
    TMapotvar abc;
    abc.Define(State.JtskA, State.JtskB, State.JtskC, State.ImgA, State.ImgB, State.ImgC);
    const double xOd = State.XOd, xDo = State.XDo, yOd = State.YOd, yDo = State.YDo;

    Finding = true;
    LockMenus(true);
    State.Stopped = false;
    std::optional<TCrossResult> found;
    QString failure;
    try {
        const auto show = [this](int done, int total) {
            const auto percent = total > 0 ? RoundHalfEven(Extended(std::int64_t(done) * 100) / total) : std::int64_t(0);
            Progress->setMaximum(total > 0 ? total : 1);
            Progress->setValue(done);
            // As short as the run's "vzorkování 37 %": the strip's bar is narrow.
            Progress->setFormat(QStringLiteral("kříže %1 %").arg(percent));
            Progress->setToolTip(QStringLiteral("Hledání křížů: %1 z %2 uzlů").arg(done).arg(total));
            Progress->setTextVisible(true);
            ApplicationTitle = QStringLiteral("Mapotvar %1% kříže").arg(percent);
            TitleShowsRun = true;
            ShowTitle();
        };
        show(0, 0);
        TBackgroundWork background(this);
        background.Run([&] {
            const TBlackView view = BlackViewOf(*picture);
            const TCrossStart start = ChooseCrossStart(abc, view, xOd, xDo, yOd, yDo);
            const TCrossRequest request{*step, start.Placement, xOd, xDo, yOd, yDo};
            // The window is asked once a percent: asked at every node, its
            // event loop would be kept too busy to repaint the strip.
            std::int64_t shown = -1;
            bool go = true;
            found = FindCrosses(view, request, [&](int done, int total) {
                const std::int64_t percent = total > 0 ? std::int64_t(done) * 100 / total : 0;
                if (percent == shown && done < total)
                    return go;
                shown = percent;
                background.OnWindow([&] {
                    show(done, total);
                    go = !State.Stopped;
                });
                return go;
            });
        });
    } catch (const std::bad_alloc&) {
        failure = QStringLiteral("Nedostatek paměti pro hledání křížů");
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    ApplicationTitle = QStringLiteral("Mapotvar");
    TitleShowsRun = false;
    ShowTitle();
    Progress->setValue(0);
    Progress->setTextVisible(false);
    Progress->setToolTip(QString());
    Finding = false;
    LockMenus(false);

    // A stop is the user's own doing: no box, and the points stay as they were.
    if (State.Stopped)
        found.reset();
    else if (!found)
        Dialogs.ErrorBox(this, ErrorCaption, failure + QStringLiteral("; body zůstávají beze změny"));
    if (found) {
        TControlPointSet set = ControlSet();
        DropFoundCrosses(set);
        MergeCrosses(set, *found);
        for (std::size_t i = 0; i < 3; ++i) {
            const TControlPoint& point = set.Points[i];
            const TAbcFlags was = Control.Abc[i].value_or(TAbcFlags{});
            if (point.Enabled != was.Enabled || point.Reason != was.Reason)
                Control.Abc[i] = TAbcFlags{point.Enabled, point.Reason};
        }
        Control.Points.assign(set.Points.begin() + 3, set.Points.end());
        ControlChanged();
    }
    if (CloseWhenRunEnds) {
        CloseAllowed = true;
        close();
    }
}

} // namespace mapotvar
