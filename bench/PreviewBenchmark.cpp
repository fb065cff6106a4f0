// The window with a 20000 x 20000 1-bit scan: time from the command to the
// first painted preview (next to the picture's decoding time), each zoom
// change to its first paint, a repaint while scrolling at every zoom, and
// the process's peak memory. Runs on Qt's offscreen platform.
//
//   QT_QPA_PLATFORM=offscreen mapotvar-bench-preview [SIDE | WIDTH HEIGHT]
//
// With WIDTH HEIGHT (an A0 sheet at 1200 dpi is 39732 56173) the memory the
// preview adds to the mask is reported too: the goal is a quarter of it.

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <sys/resource.h>
#include <time.h>

#include "LineDrawingBmp.h"
#include "QuietDialogs.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"
#include "ui/MapotvarDlg.h"
#include "ui/PreviewImage.h"

using namespace mapotvar;
using Clock = std::chrono::steady_clock;

namespace {

// The resident memory now, in MiB.
double ResidentMiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %lf", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return kib / 1024;
}

// The processor time of this thread: on a machine that others load, what the
// work itself took.
double ThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double Milliseconds(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Counts the paints the picture control gets, so that a figure is never that of a paint that did not happen.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        Paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int side = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int sheetHeight = argc > 2 ? std::atoi(argv[2]) : side;
    QTemporaryDir folder;
    const std::string picture = folder.filePath(QStringLiteral("scan.bmp")).toStdString();
    const std::string project = folder.filePath(QStringLiteral("scan.mvp")).toStdString();
    WriteLineDrawingBmp(picture, side, sheetHeight);
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = project;
    state.PictureFileName = picture;
    WriteProjectFile(state);

    const double startMiB = ResidentMiB();
    LoadPicture(picture); // the file in the page cache, as for the window below
    auto start = Clock::now();
    LoadPicture(picture);
    const double decoding = Milliseconds(start);

    TQuietDialogs answers;
    TMapotvarDlg window(answers, {});
    window.show();
    QApplication::processEvents();
    QWidget* view = window.ScrollBox1->viewport();
    TPaintCounter counter;
    window.Image->installEventFilter(&counter);

    answers.Files.push_back(project);
    start = Clock::now();
    window.LoadMnuClick();
    view->repaint();
    const double firstPaint = Milliseconds(start);
    if (std::getenv("MAPOTVAR_BENCH_GRAB"))
        window.grab().save(QString::fromLocal8Bit(std::getenv("MAPOTVAR_BENCH_GRAB")));
    std::printf("Preview benchmark: %d x %d 1-bit scan, view %d x %d\n", side, sheetHeight, view->width(), view->height());
    std::printf("  decoding the picture alone      %8.1f ms\n", decoding);
    std::printf("  command to first painted view   %8.1f ms  (%.2f x decoding; goal 1.5 x)\n", firstPaint, firstPaint / decoding);

    double worstZoom = 0, worstScroll = 0;
    QAction* const items[] = {window.Zoom1, window.Zoom2, window.Zoom3, window.Zoom4, window.Zoom0, window.Zoom_1, window.Zoom_2};
    for (QAction* item : items) {
        start = Clock::now();
        const double cpuBefore = ThreadCpuMilliseconds();
        window.ZoomClick(item);
        view->repaint();
        const double zoomPaint = Milliseconds(start), zoomCpu = ThreadCpuMilliseconds() - cpuBefore;
        worstZoom = std::max(worstZoom, zoomPaint);
        // Scrolling: a thumb moves by a tenth of a view each step, bouncing at
        // the ends; the step is timed as Qt paints it (what is newly exposed),
        // then a repaint of the whole view.
        double slowest = 0, total = 0, slowestFull = 0;
        const int steps = 40;
        for (int k = 0; k < steps; ++k) {
            QScrollBar* bar = k % 2 ? window.ScrollBox1->horizontalScrollBar() : window.ScrollBox1->verticalScrollBar();
            const int next = bar->value() + view->width() / 10;
            start = Clock::now();
            bar->setValue(next > bar->maximum() ? 0 : next);
            QApplication::processEvents();
            const double paint = Milliseconds(start);
            start = Clock::now();
            view->repaint();
            const double full = Milliseconds(start);
            slowest = std::max(slowest, paint);
            slowestFull = std::max(slowestFull, full);
            total += paint;
        }
        slowest = std::max(slowest, slowestFull);
        worstScroll = std::max(worstScroll, slowest);
        std::printf("  %-15s zoom change %7.1f ms (processor %7.1f ms), scroll step mean %5.2f ms, slowest step or full repaint %5.2f ms\n",
                    item->text().toUtf8().constData(), zoomPaint, zoomCpu, total / steps, slowest);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  slowest zoom change %.1f ms (goal 200), slowest scrolling repaint %.2f ms (goal 16)\n", worstZoom, worstScroll);
    std::printf("  %d paints of the picture control measured\n", counter.Paints);
    const double maskMiB = double((side + 31) / 32 * 4) * sheetHeight / 1048576.0;
    if (argc > 2)
        std::printf("  peak memory %.1f MiB, %.1f MiB over the start: the mask %.1f MiB and %.1f %% more (goal 25 %%)\n",
                    usage.ru_maxrss / 1024.0, usage.ru_maxrss / 1024.0 - startMiB, maskMiB,
                    100 * (usage.ru_maxrss / 1024.0 - startMiB - maskMiB) / maskMiB);
    else
        std::printf("  peak memory %.1f MiB (goal 400)\n", usage.ru_maxrss / 1024.0);
    return 0;
}
