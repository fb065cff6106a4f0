// "Start" and "Stop": one run from the window, with its progress in the
// application title and the progress bar.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <memory>
#include <sys/resource.h>

#include "geometry/Rounding.h"
#include "load/InputGuard.h"
#include "render/RunErrors.h"
#include "render/TransformRaster.h"
#include "render/WriteOutput.h"
#include "ui/MapotvarDlg.h"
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
    LowerToIdlePriority();
    LockMenus(true);
    State.Stopped = false;
    ZoomClick(Zoom0);
    try {
        const TRunSettings settings = TRunSettings::From(State);
        TRunReports reports;
        reports.Start = [this](std::int32_t W) { Progress->setMaximum(W); };
        reports.Progress = [this](std::int32_t s, std::int32_t W) {
            if (W == 0)
                throw ERunError("Výstupní obrázek má nulovou šířku");
            const std::int64_t percent = RoundHalfEven(Extended(std::int64_t(s) * 100) / W);
            ApplicationTitle = QStringLiteral("Mapotvar %1%").arg(percent);
            TitleShowsRun = true;
            ShowTitle();
            Progress->setValue(s);
            // "Stop", the about box, repaints, the readout and the close box work in here.
            QApplication::processEvents();
        };
        reports.StopRequested = [this] { return State.Stopped; };
        std::optional<TRunResult> result = TransformRaster(settings, *picture, reports, PassOptions);
        if (result)
            WriteOutput(result->Bitmap, settings, State, State.OutputFileName);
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
    LockMenus(false);
    if (CloseWhenRunEnds) {
        // The close question was answered during the run; the window goes now.
        CloseAllowed = true;
        close();
    }
}

void TMapotvarDlg::StopMnuClick() { State.Stopped = true; }

} // namespace mapotvar
