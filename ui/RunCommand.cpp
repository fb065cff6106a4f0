// "Start" and "Stop": one run from the window, with its progress in the
// application title and the progress bar.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <sys/resource.h>

#include "geometry/Rounding.h"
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

void TMapotvarDlg::LockMenus(bool running)
{
    StartMnu->setVisible(!running);
    StopMnu->setVisible(running);
    for (QMenu* menu : {ProjektMnu, PohledMnu, SetupMnu})
        menu->menuAction()->setEnabled(!running);
}

void TMapotvarDlg::StartMnuClick()
{
    LowerToIdlePriority();
    LockMenus(true);
    Running = true;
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
            QGuiApplication::setApplicationDisplayName(QStringLiteral("Mapotvar %1%").arg(percent));
            Progress->setValue(s);
            // "Stop", the about box, repaints, the readout and the close box work in here.
            QApplication::processEvents();
        };
        reports.StopRequested = [this] { return State.Stopped; };
        std::optional<TRunResult> result = TransformRaster(settings, Image->Picture, reports, PassOptions);
        if (result)
            WriteOutput(result->Bitmap, settings, State, State.OutputFileName);
    } catch (const std::exception& error) {
        // The fixed text alone would tell a user whose disk is full that the
        // picture is too large: the reason comes last.
        const QString reason = dynamic_cast<const std::bad_alloc*>(&error) ? QStringLiteral("Nedostatek paměti")
                                                                          : QString::fromUtf8(error.what());
        Dialogs.ErrorBox(this, QStringLiteral("Chyba"),
                         QStringLiteral("Obrázek je příliš veliký - nedostatek paměti\n"
                                        "Zmenšete výslednou plochu nebo snižte počet barev ve Windows\n") +
                             reason);
        State.Stopped = true;
    }
    if (!State.Stopped)
        Dialogs.Beep();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Mapotvar"));
    Progress->setValue(0);
    LockMenus(false);
    Running = false;
    if (CloseWhenRunEnds) {
        // The close question was answered during the run; the window goes now.
        CloseAllowed = true;
        close();
    }
}

void TMapotvarDlg::StopMnuClick() { State.Stopped = true; }

} // namespace mapotvar
