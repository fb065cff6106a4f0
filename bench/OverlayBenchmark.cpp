// The overlay over a 20000 x 20000 picture with a polygon file of 20000
// points and 20000 lines: one repaint of the view at every zoom, at several
// scroll positions. Runs on Qt's offscreen platform.
//
//   QT_QPA_PLATFORM=offscreen mapotvar-bench-overlay

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <random>

#include "QuietDialogs.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"

using namespace mapotvar;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TQuietDialogs dialogs;
    TMapotvarDlg window(dialogs, {});
    window.show();
    QApplication::processEvents();

    // A 20000 x 20000 sheet at 0.5 m a pixel, turned a little: grid X 740000 ..
    // 750000 runs right to left, grid Y 1045000 .. 1055000 downward.
    TProjectState& state = window.State;
    state.PicWidth = state.PicHeight = 20000;
    state.JtskA = {750000, 1045000}, state.ImgA = {100, 120};
    state.JtskB = {740000, 1045000}, state.ImgB = {19950, 400};
    state.JtskC = {750000, 1055000}, state.ImgC = {380, 19900};
    state.XOd = 740500, state.XDo = 749500, state.YOd = 1045500, state.YDo = 1054500;
    state.PixelsPerMetre = 10;
    // A cadastral polygon file: 2000 parcels of 10 points, each ring closed
    // by its 10 lines, strewn over the sheet.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(740050, 749950), y(1045050, 1054950), size(10, 40), angle(0, 6.283185307179586);
    for (int parcel = 0; parcel < 2000; ++parcel) {
        const double cx = x(random), cy = y(random), radius = size(random), turn = angle(random);
        const int first = state.PointCount() + 1;
        for (int k = 0; k < 10; ++k) {
            const double a = turn + k * 0.6283185307179586, r = radius * (0.7 + 0.03 * k);
            state.Points.push_back({cx + r * std::cos(a), cy + r * std::sin(a),
                                    TShortText(std::to_string(1000 + parcel) + "-" + std::to_string(k + 1))});
            state.Lines.push_back({first + k, first + (k + 1) % 10});
        }
    }
    window.LayOutPolygonNames();
    window.PaintBox->show();
    QWidget* view = window.ScrollBox1->viewport();

    std::printf("Overlay benchmark: 20000 x 20000 picture, %d points, %d lines, view %d x %d\n", state.PointCount(),
                state.LineCount(), view->width(), view->height());
    const auto measure = [&](const char* title) {
        std::printf("%s\n", title);
        double worst = 0;
        for (QAction* item : {window.Zoom4, window.Zoom3, window.Zoom2, window.Zoom1, window.Zoom0, window.Zoom_1, window.Zoom_2}) {
            window.ZoomClick(item);
            double slowest = 0, total = 0;
            const int positions = 12;
            for (int k = 0; k < positions; ++k) {
                QScrollBar* h = window.ScrollBox1->horizontalScrollBar();
                QScrollBar* v = window.ScrollBox1->verticalScrollBar();
                h->setValue(h->maximum() * k / (positions - 1));
                v->setValue(v->maximum() * ((k * 5) % positions) / (positions - 1));
                QApplication::processEvents();
                const auto start = Clock::now();
                window.PaintBox->repaint(window.PaintBox->visibleRegion().boundingRect());
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                slowest = std::max(slowest, ms);
                total += ms;
            }
            worst = std::max(worst, slowest);
            std::printf("  %-15s repaint mean %6.2f ms, slowest %6.2f ms\n", item->text().toUtf8().constData(), total / positions,
                        slowest);
        }
    std::printf("    slowest overlay repaint %.2f ms (goal 16)\n", worst);
    };
    measure("  2000 parcels of 10 points, each ring closed by its 10 lines:");
    // The worst case: every line a chord between two random points of the
    // sheet, so that thousands of long lines cross any view.
    std::uniform_int_distribution<int> row(1, state.PointCount());
    for (TPolygonLine& line : state.Lines)
        line = {row(random), row(random)};
    measure("  the same points joined by 20000 random chords across the sheet:");
    return 0;
}
