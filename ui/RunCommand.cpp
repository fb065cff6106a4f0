// "Start" and "Stop": one run from the window, with its progress in the
// application title and the progress bar.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <chrono>
#include <memory>
#include <sys/resource.h>

#include "base/Errors.h"
#include "geometry/Rounding.h"
#include "load/InputGuard.h"
#include "raster/RunErrors.h"
#include "render/PiecewiseRaster.h"
#include "render/TransformRaster.h"
#include "render/WriteOutput.h"
#include "ui/BackgroundWork.h"
#include "ui/MapotvarDlg.h"
#include "ui/PointsPnl.h"
#include "ui/PreviewImage.h"

namespace mapotvar {

namespace {

// The lowest scheduling priority for good. Linux keeps a nice value per
// thread: every thread there is now gets it, and threads started later
// inherit it from the thread that starts them.
void LowerToIdlePriority()
{
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads)
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread.toInt()), 19);
    if (threads.isEmpty())
        setpriority(PRIO_PROCESS, 0, 19);
}

} // namespace

// Hiding "Start" during a run is the lock, not a judgement of the set-up:
// its enabled state stays the painting's (EnableStart).
void TMapotvarDlg::LockMenus(bool running)
{
    StartMnu->setVisible(!running);
    StopMnu->setVisible(running);
    for (QMenu* menu : {ProjektMnu, PohledMnu, SetupMnu})
        menu->menuAction()->setEnabled(!running);
    Running = running;
    PointsPnl->ShowSettings(Control.Settings, running, Finding); // the run took its copy of the points
    ShowPickMode(); // the progress bar shows during a run, beside a pick armed
}

void TMapotvarDlg::StartMnuClick()
{
    if (Running)
        return;
    // The run gets its own reference to the picture: whatever the window does
    // while the pass works, the pixels it samples stay.
    const std::shared_ptr<const TPicture> picture = Image->Picture;
    if (picture->Image.isNull()) {
        // A map of crosses and labels without the drawing would look like a
        // run that went well.
        Dialogs.ErrorBox(this, QStringLiteral("Chyba"),
                         QStringLiteral("Není načten žádný vstupní obrázek\n"
                                        "Zvolte ho v nabídce Paramerty - Vstupní obrázek; nic nebylo zapsáno"));
        return;
    }
    // A run whose output is its own picture, polygon or project would destroy it.
    if (const std::string clash = OutputOverwritesInput(State, {State.OutputFileName}); !clash.empty()) {
        Dialogs.ErrorBox(this, QStringLiteral("Chyba"), QString::fromStdString(clash));
        return;
    }
    // The points are made ready as the batch command makes them, so that a
    // project runs to the same bytes from either; what they cannot give is
    // told before anything runs.
    std::optional<TFittedControl> control;
    if (Control.Settings.Transform != TTransformKind::Three) {
        try {
            control = FitSheetControl(ControlSet(), Control.Settings, State);
        } catch (const EMapotvarError& problem) {
            Dialogs.ErrorBox(this, QStringLiteral("Chyba"), QString::fromUtf8(problem.what()) + QStringLiteral("; nic nebylo zapsáno"));
            return;
        }
    }
    LowerToIdlePriority();
    LockMenus(true);
    State.Stopped = false;
    ZoomClick(Zoom0);
    try {
        const TRunSettings settings = TRunSettings::From(State);
        // The annotations read the polygon after the pass: a copy, so that
        // nothing the window does meanwhile reaches the run's thread.
        const TProjectState polygon = State;
        TRunView view;
        const auto show = [&] { ShowRun(view); };
        show();
        // The run works on a thread of its own, so that the window repaints
        // and shows the phase while the output is prepared and written, which
        // for a big output takes many seconds with no report. At each report
        // the run waits until the window has handled its pending events, as
        // when the run worked in here: "Stop" is then seen at that report.
        TBackgroundWork background(this);
        const auto work = [&] {
            bool stopRequested = false;
            TRunReports reports;
            reports.Start = [&](std::int32_t W) { background.OnWindow([&] { Progress->setMaximum(W); }); };
            reports.Progress = [&](std::int32_t s, std::int32_t W) {
                background.OnWindow([&] {
                    if (W == 0)
                        throw ERunError("Výstupní obrázek má nulovou šířku");
                    view.Phase = TRunView::Sampling;
                    view.Percent = RoundHalfEven(Extended(std::int64_t(s) * 100) / W);
                    view.Column = s;
                    show();
                    stopRequested = State.Stopped;
                });
            };
            reports.StopRequested = [&] { return stopRequested; };
            std::optional<TRunResult> result;
            switch (control ? control->Kind : TTransformKind::Three) {
            case TTransformKind::Three: result = TransformRaster(settings, *picture, reports, PassOptions); break;
            case TTransformKind::Affine:
                result = TransformRasterWith(control->Fit->Fit.Transform, settings, *picture, reports, PassOptions);
                break;
            case TTransformKind::Piecewise:
                result = TransformRasterPiecewise(settings, control->Mesh->Mesh, *picture, reports, PassOptions);
                break;
            }
            if (result) {
                background.OnWindow([&] {
                    view.Phase = TRunView::Writing, view.Since = {};
                    if (!result->Stopped)
                        view.Percent = 100, view.Column = Progress->maximum();
                    show();
                });
                WriteOutput(result->Bitmap, settings, polygon, polygon.OutputFileName);
            }
        };
        // The seconds of a phase without figures tick on in the strip.
        background.Run(work, show);
    } catch (const std::exception& error) {
        // The fixed text tells of memory; any other failure is told by its
        // own reason alone, so that an empty crop or a full disk is not
        // blamed on the picture's size.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
        Dialogs.ErrorBox(this, QStringLiteral("Chyba"),
                         memory ? QStringLiteral("Obrázek je příliš veliký - nedostatek paměti\n"
                                                 "Zmenšete výslednou plochu nebo snižte počet barev ve Windows")
                                : QString::fromUtf8(error.what()));
        State.Stopped = true;
    }
    if (!State.Stopped)
        Dialogs.Beep();
    ApplicationTitle = QStringLiteral("Mapotvar");
    TitleShowsRun = false;
    ShowTitle();
    Progress->setValue(0);
    Progress->setTextVisible(false);
    LockMenus(false);
    if (CloseWhenRunEnds) {
        // The close question was answered during the run; the window goes now.
        CloseAllowed = true;
        close();
    }
}

// The phase in the title and the strip: the pass by its percentage
// ("Mapotvar 37%"), the preparation before it and the writing after it named
// beside the figure, and in the strip with the seconds they have taken.
void TMapotvarDlg::ShowRun(TRunView& view)
{
    const auto now = std::chrono::steady_clock::now();
    if (view.Since == std::chrono::steady_clock::time_point{})
        view.Since = now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - view.Since).count();
    QString title, strip;
    switch (view.Phase) {
    case TRunView::Preparing:
        title = QStringLiteral("Mapotvar 0% příprava");
        strip = QStringLiteral("příprava %1 s").arg(seconds);
        break;
    case TRunView::Sampling:
        title = QStringLiteral("Mapotvar %1%").arg(view.Percent);
        strip = QStringLiteral("vzorkování %1 %").arg(view.Percent);
        Progress->setValue(view.Column);
        break;
    case TRunView::Writing:
        title = QStringLiteral("Mapotvar %1% zápis").arg(view.Percent);
        Progress->setValue(view.Column);
        strip = QStringLiteral("zápis %1 s").arg(seconds);
        break;
    }
    Progress->setFormat(strip);
    Progress->setTextVisible(true);
    if (title != ApplicationTitle || !TitleShowsRun) {
        ApplicationTitle = title;
        TitleShowsRun = true;
        ShowTitle();
    }
}

void TMapotvarDlg::StopMnuClick() { State.Stopped = true; }

} // namespace mapotvar
