// The editor: the overlay's canvas and painting, picking and the readout, the
// parameter menu and the run from the window, on Qt's offscreen platform.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QDir>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "ScriptedWindow.h"
#include "app/BatchCommand.h"
#include "base/AtomicFile.h"
#include "ui/OverlayCanvas.h"
#include "ui/PaintBox.h"
#include "ui/PlausibilityPnl.h"
#include "ui/StripLabel.h"

using namespace mapotvar;
using TPen = TOverlayCanvas::TPenStyle;

namespace {

// A window holding a 300 x 300 picture and a set-up whose transform is grid
// + (10, 10): grid metres land on picture pixels one to one.
struct TEditor : TWindow {
    QTemporaryDir Folder;
    std::vector<TOverlayCanvas::TTracedLine> Lines;
    std::vector<TOverlayCanvas::TTracedText> Texts;

    TEditor()
    {
        ChoosePicture(PictureFile(Folder, 300, 300));
        State().JtskA = {0, 0}, State().ImgA = {10, 10};
        State().JtskB = {200, 0}, State().ImgB = {210, 10};
        State().JtskC = {0, 200}, State().ImgC = {10, 210};
        Dlg.Canvas.TracedLines = &Lines;
        Dlg.Canvas.TracedTexts = &Texts;
    }
    TProjectState& State() { return Dlg.State; }

    // One painting, traced from its start.
    void Paint()
    {
        Lines.clear();
        Texts.clear();
        Dlg.UpdateView();
    }
    std::vector<TOverlayCanvas::TTracedLine> LinesOf(const QColor& colour, int width = 0) const
    {
        std::vector<TOverlayCanvas::TTracedLine> chosen;
        for (const auto& line : Lines)
            if (line.Colour == colour && (width == 0 || line.Width == width))
                chosen.push_back(line);
        return chosen;
    }
};

const QColor Red(255, 0, 0), Blue(0, 0, 255);

// Lets the 500 ms between progress reports pass, so that a run's first report comes at once.
void LetAReportFallDue() { std::this_thread::sleep_for(std::chrono::milliseconds(510)); }

} // namespace

class EditorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {}

    void canvasKeepsItsSettingsAsTheOldPlatformDid()
    {
        TOverlayCanvas canvas;
        QCOMPARE(canvas.PenColour, QColor(Qt::black));
        QCOMPARE(canvas.PenWidth, 1);
        const QColor window(212, 208, 200);
        canvas.BeginPaint(nullptr, QFont(), window);
        QCOMPARE(canvas.BrushColour, window);
        QVERIFY(canvas.BrushStyle == TOverlayCanvas::TBrushStyle::Solid);
        canvas.PenColour = Blue, canvas.PenWidth = 2, canvas.PenStyle = TPen::Dashed, canvas.FontColour = Red;
        canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Clear);
        QCOMPARE(canvas.BrushColour, QColor(Qt::white)); // a clear brush is white
        canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Solid);
        QCOMPARE(canvas.BrushColour, QColor(Qt::white)); // and stays white when made solid
        canvas.EndPaint();
        canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Clear);
        canvas.BeginPaint(nullptr, QFont(), window); // the next painting
        QCOMPARE(canvas.PenColour, Blue);
        QCOMPARE(canvas.PenWidth, 2);
        QVERIFY(canvas.PenStyle == TPen::Dashed);
        QCOMPARE(canvas.FontColour, QColor(Qt::black));
        QCOMPARE(canvas.BrushColour, window);
        QVERIFY(canvas.BrushStyle == TOverlayCanvas::TBrushStyle::Solid);
    }

    void dashGapsAreOpaqueOnlyUnderASolidBrush()
    {
        for (const bool solid : {true, false}) {
            QImage image(60, 5, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            TOverlayCanvas canvas;
            canvas.BeginPaint(&painter, QFont(), QColor(0, 255, 0));
            canvas.PenColour = Red, canvas.PenStyle = TPen::Dashed;
            if (!solid)
                canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Clear);
            canvas.Line({0, 2}, {59, 2});
            canvas.EndPaint();
            painter.end();
            int red = 0, gap = 0;
            for (int x = 0; x < 60; ++x) {
                const QRgb pixel = image.pixel(x, 2);
                red += pixel == qRgb(255, 0, 0);
                gap += solid ? pixel == qRgb(0, 255, 0) : qAlpha(pixel) == 0;
            }
            QVERIFY2(red > 10 && gap > 10, solid ? "solid" : "clear");
        }
    }

    void startIsEnabledByAValidSetUp_data()
    {
        QTest::addColumn<bool>("validTransform");
        QTest::addColumn<double>("xDo");
        QTest::addColumn<int>("perMetre");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("valid") << true << 120.0 << 100 << true;
        QTest::newRow("control points on one line") << false << 120.0 << 100 << false;
        QTest::newRow("empty crop rectangle") << true << 100.0 << 100 << false;
        QTest::newRow("density 0: no grid, no failure") << true << 120.0 << 0 << true;
        QTest::newRow("negative density: no grid") << true << 120.0 << -100 << true;
    }
    void startIsEnabledByAValidSetUp()
    {
        QFETCH(bool, validTransform);
        QFETCH(double, xDo);
        QFETCH(int, perMetre);
        QFETCH(bool, enabled);
        TEditor e;
        if (!validTransform)
            e.State().JtskC = {400, 0}; // the grid points decide: on one line with A and B
        e.State().XOd = 100, e.State().XDo = xDo, e.State().YOd = 100, e.State().YDo = 120;
        e.State().PixelsPerMetre = perMetre;
        e.Paint();
        e.Paint(); // no error at a repaint either
        QCOMPARE(e.Dlg.StartMnu->isEnabled(), enabled);
        QVERIFY(e.Dialogs.Errors.isEmpty());
        QCOMPARE(e.LinesOf(Red, 3).size(), std::size_t(6)); // the crosses, drawn whatever the rest
        if (!enabled || perMetre <= 0)
            QCOMPARE(e.LinesOf(Red, 3).size(), e.LinesOf(Red).size());
    }

    void gridLinesTwentyToTwentyFour()
    {
        TEditor e;
        e.State().PixelsPerMetre = 100; // a grid step of 5 m
        e.State().XOd = 100, e.State().XDo = 120, e.State().YOd = 100, e.State().YDo = 105;
        e.Paint();
        const auto grid = [&] {
            std::vector<TOverlayCanvas::TTracedLine> lines;
            for (const auto& line : e.Lines)
                if (line.Colour == Red && line.Width < 3)
                    lines.push_back(line);
            return lines;
        }();
        QCOMPARE(grid.size(), std::size_t(5 + 2)); // X 100 .. 120: lines 20 .. 24; Y 100 .. 105: lines 20, 21
        const int widths[] = {2, 1, 1, 1, 2, 2, 2};
        const TPen styles[] = {TPen::Solid, TPen::Dashed, TPen::Solid, TPen::Dashed, TPen::Solid, TPen::Solid, TPen::Dashed};
        for (std::size_t k = 0; k < grid.size(); ++k) {
            QCOMPARE(grid[k].Width, widths[k]);
            QVERIFY(grid[k].Style == styles[k]);
        }
        QCOMPARE(grid[0].From, QPoint(110, 110)); // grid (100, 100) + (10, 10)
        QCOMPARE(grid[0].To, QPoint(110, 115));
        // The next painting's crosses take the style the last grid line left: dashed.
        e.Paint();
        for (const auto& line : e.LinesOf(Red, 3))
            QVERIFY(line.Style == TPen::Dashed);
    }

    void polygonNamesOnWhiteAfterACrossElseOnTheWindowColour()
    {
        TEditor e;
        e.State().XOd = 0, e.State().XDo = 200, e.State().YOd = 0, e.State().YDo = 200;
        e.State().Points = {{50, 60, "P1"}, {400, 60, "far"}, {290, 290, "edge"}};
        e.State().Lines = {{1, 2}, {1, TPolygonLine::NoPoint}};
        e.Paint();
        QCOMPARE(e.LinesOf(Blue, 1).size(), std::size_t(1)); // the line naming no point is skipped
        QCOMPARE(e.Texts.back().Text, QStringLiteral("edge")); // (300, 300) lies on the edges: drawn
        QCOMPARE(e.Texts.size(), std::size_t(3 + 2));         // "far" lies outside
        QCOMPARE(e.Texts[3].Text, QStringLiteral("P1"));
        QVERIFY(e.Texts[3].Opaque);
        QCOMPARE(e.Texts[3].Background, QColor(Qt::white));
        QCOMPARE(e.Texts[0].Text, QStringLiteral("A [0.000,0.000]"));
        QVERIFY(!e.Texts[0].Opaque);
        // No point placed (each has a coordinate 0): no cross, the transform still valid.
        e.State().ImgA = {0, 10}, e.State().ImgB = {200, 0}, e.State().ImgC = {0, 210};
        e.Paint();
        QVERIFY(e.Dlg.StartMnu->isEnabled());
        QCOMPARE(e.LinesOf(Red, 3).size(), std::size_t(0));
        QCOMPARE(e.Texts.front().Background, e.Dlg.PaintBox->palette().color(QPalette::Window));
    }

    void leavingOutWhatCannotShowChangesNothingThatShows()
    {
        TEditor e;
        e.Dlg.ZoomClick(e.Dlg.Zoom_1); // 600 x 600
        e.State().JtskB = {200, 30}; // a turned grid
        e.State().XOd = 3, e.State().XDo = 190, e.State().YOd = 7, e.State().YDo = 180;
        e.State().PixelsPerMetre = 300; // a grid line every 5/3 m
        for (int k = 0; k < 400; ++k)
            e.State().Points.push_back({double(k * 37 % 290), double(k * 53 % 290), TShortText("N" + std::to_string(k))});
        for (int k = 1; k < 400; ++k)
            e.State().Lines.push_back({k, (k * 7) % 400 + 1});
        e.Dlg.Canvas.TracedLines = nullptr;
        e.Dlg.Canvas.TracedTexts = nullptr;
        const QSize size = e.Dlg.PaintBox->size();
        // The same repaint of an area (the painter clipped to it, as a paint
        // event clips), drawing everything or only what can show there.
        const auto paint = [&](const QRect& area, const QRect& drawn) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setClipRect(area);
            e.Dlg.Canvas.PenColour = Qt::black, e.Dlg.Canvas.PenWidth = 1, e.Dlg.Canvas.PenStyle = TPen::Solid;
            e.Dlg.Canvas.BeginPaint(&painter, e.Dlg.PaintBox->font(), QColor(212, 208, 200));
            e.Dlg.PaintOverlay(drawn);
            e.Dlg.Canvas.EndPaint();
            return image;
        };
        const QRect everything(-10000000, -10000000, 20000000, 20000000); // nothing can be left out
        for (const QRect area : {QRect(0, 0, 120, 90), QRect(250, 300, 100, 77), QRect(540, 530, 60, 70), QRect(33, 400, 300, 41)})
            QVERIFY2(paint(area, area) == paint(area, everything), qPrintable(QStringLiteral("%1,%2").arg(area.x()).arg(area.y())));
    }

    void namesSitAboveAndRightOfTheirCross()
    {
        TEditor e;
        e.State().XOd = 0, e.State().XDo = 200, e.State().YOd = 0, e.State().YDo = 200;
        // Picture = grid + (10, 10) still, but no control point placed (each has a coordinate 0).
        e.State().JtskA = {0, -10}, e.State().ImgA = {10, 0};
        e.State().JtskB = {200, -10}, e.State().ImgB = {210, 0};
        e.State().JtskC = {-10, 200}, e.State().ImgC = {0, 210};
        e.State().Points = {{140, 140, "Kostel"}}; // on the picture at (150, 150)
        QImage image(e.Dlg.PaintBox->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            e.Dlg.Canvas.BeginPaint(&painter, e.Dlg.PaintBox->font(), QColor(212, 208, 200));
            e.Dlg.PaintOverlay(image.rect());
            e.Dlg.Canvas.EndPaint();
        }
        const QSize text = e.Dlg.Canvas.TextSize(QStringLiteral("Kostel"));
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 161; x < image.width(); ++x) // right of the cross
                if (qBlue(image.pixel(x, y)) > 128 && qRed(image.pixel(x, y)) < 100 && qGreen(image.pixel(x, y)) < 100)
                    ink |= QRect(x, y, 1, 1);
        QVERIFY(!ink.isEmpty());
        QVERIFY2(QRect(QPoint(155, 135), text).contains(ink), qPrintable(QStringLiteral("ink at %1,%2 %3x%4")
                                                                       .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    }

    void pickingRoundsHalvesToEven_data()
    {
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPointF>("picturePoint");
        QTest::newRow("zoom 4: 2.5 and 1.5 go to 2") << "Zoom_2" << QPoint(10, 6) << QPointF(2, 2);
        QTest::newRow("zoom 0.5") << "Zoom1" << QPoint(10, 7) << QPointF(20, 14);
    }
    void pickingRoundsHalvesToEven()
    {
        QFETCH(QString, zoom);
        QFETCH(QPoint, press);
        QFETCH(QPointF, picturePoint);
        TEditor e;
        e.Dlg.ZoomClick(zoom == QLatin1String("Zoom_2") ? e.Dlg.Zoom_2 : e.Dlg.Zoom1);
        e.State().Modified = false;
        e.Dlg.ImageMouseDown(Qt::LeftButton, press); // nothing armed: nothing happens
        QVERIFY(!e.State().Modified);
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::ArrowCursor);
        e.Dlg.BMnuClick();
        QVERIFY(!e.State().Modified);
        // An armed pick shows: a cross over the preview, and what the click will do.
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::CrossCursor);
        QVERIFY(e.Dlg.PickPnl->isVisible());
        QCOMPARE(e.Dlg.PickPnl->FullText, QStringLiteral("Kliknutím do obrázku umístíte bod B"));
        e.Dlg.ImageMouseDown(Qt::RightButton, press);
        QCOMPARE(QPointF(e.State().ImgB.X, e.State().ImgB.Y), picturePoint);
        QVERIFY(e.State().Modified);
        QCOMPARE(e.State().PickMode, std::uint8_t(0));
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!e.Dlg.PickPnl->isVisible());
        QVERIFY(e.Dlg.Progress->isVisible());
        e.Dlg.Rozitmy1Click();
        QVERIFY(e.Dlg.PickPnl->FullText.contains(QStringLiteral("rozšíříte ořezovou plochu")));
        QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::CrossCursor);
        QVERIFY(!e.Dlg.Progress->isVisible()); // the hint in its place, the window no wider
        QVERIFY(e.Dlg.Panel1->minimumSizeHint().width() <= 516 - 185);
    }

    void everyStripTextIsWholeSomewhere()
    {
        TEditor e;
        e.State().JtskB = {200, 3}; // a skew beyond the limits: the longer, red line
        e.Dlg.UpdateView();
        e.Dlg.AMnuClick();
        e.Dlg.PaintBoxMouseMove(QPoint(123456, 654321));
        QCOMPARE(e.Dlg.size(), QSize(516, 380 + e.Dlg.menuBar()->sizeHint().height()));
        QCoreApplication::processEvents(); // the strip laid out at the window's size
        int cut = 0;
        for (TStripLabel* label : {e.Dlg.PickPnl, static_cast<TStripLabel*>(e.Dlg.PlausibilityPnl), e.Dlg.InfoPnl}) {
            QVERIFY(!label->FullText.isEmpty());
            QVERIFY2(label->toolTip().startsWith(label->FullText), qPrintable(label->toolTip()));
            if (label->text() != label->FullText) {
                // Cut visibly, and only as far as the place requires.
                ++cut;
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
                QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
                QVERIFY(label->FullText.startsWith(label->text().chopped(1)));
            }
        }
        QVERIFY(cut > 0); // the hint at least does not fit at this size
        // Wide enough, the texts are shown whole.
        e.Dlg.resize(1600, e.Dlg.height());
        QCoreApplication::processEvents();
        QCOMPARE(e.Dlg.PickPnl->text(), e.Dlg.PickPnl->FullText);
        QCOMPARE(e.Dlg.PlausibilityPnl->text(), e.Dlg.PlausibilityPnl->FullText);
    }

    void escapeDisarmsAPick()
    {
        TEditor e;
        QVERIFY(QTest::qWaitForWindowActive(&e.Dlg));
        e.State().Modified = false;
        const TProjectState before = e.State();
        for (void (TMapotvarDlg::*arm)() : {&TMapotvarDlg::AMnuClick, &TMapotvarDlg::Rozitmy1Click}) {
            (e.Dlg.*arm)();
            QVERIFY(e.Dlg.PickPnl->isVisible());
            QTest::keyClick(&e.Dlg, Qt::Key_Escape);
            QCOMPARE(e.State().PickMode, std::uint8_t(0));
            QCOMPARE(e.Dlg.PaintBox->cursor().shape(), Qt::ArrowCursor);
            QVERIFY(!e.Dlg.PickPnl->isVisible());
            QVERIFY(e.Dlg.Progress->isVisible());
            // A click now places nothing.
            e.Dlg.ImageMouseDown(Qt::LeftButton, QPoint(50, 60));
            QVERIFY(!e.State().Modified);
            QVERIFY(e.State().ImgA == before.ImgA && e.State().XOd == before.XOd && e.State().XDo == before.XDo);
        }
    }

    void wideningTakesTheCellAtTheNearestGridLine()
    {
        TEditor e;
        e.State().XOd = e.State().XDo = e.State().YOd = e.State().YDo = 0;
        e.State().PixelsPerMetre = 100;
        const auto widen = [&](TRealPoint pointer) {
            e.State().MouseJtsk = pointer;
            e.Dlg.Rozitmy1Click();
            e.Dlg.ImageMouseDown(Qt::LeftButton, {1, 1});
            return std::vector<double>{e.State().XOd, e.State().XDo, e.State().YOd, e.State().YDo};
        };
        QCOMPARE(widen({12.4, 27.6}), (std::vector<double>{10, 15, 30, 35}));
        QCOMPARE(widen({31, 2}), (std::vector<double>{10, 35, 0, 35}));
        QCOMPARE(widen({11, 12}), (std::vector<double>{10, 35, 10, 35})); // a lower bound of 0 counts as unset
        e.State().PixelsPerMetre = 300; // step 5/3 m: the bounds are cut to whole metres
        e.State().XOd = e.State().XDo = e.State().YOd = e.State().YDo = 0;
        QCOMPARE(widen({10, 3}), (std::vector<double>{10, 11, 3, 5}));
        e.State().PixelsPerMetre = 0; // no step: nothing changes, nothing fails
        QCOMPARE(widen({10, 3}), (std::vector<double>{10, 11, 3, 5}));
        QVERIFY(e.Dialogs.Errors.isEmpty());
    }

    void readoutShowsTheGridPointUnderThePointer()
    {
        TEditor e;
        e.State().ImgA = {0, 0}, e.State().ImgB = {1, 0}, e.State().ImgC = {0, 1};
        e.State().JtskA = {0, 0}, e.State().JtskB = {1, 0}, e.State().JtskC = {0, 1};
        e.Dlg.ZoomClick(e.Dlg.Zoom_1);
        e.Dlg.PaintBoxMouseMove({25, -6});
        QCOMPARE(e.Dlg.InfoPnl->text(), QStringLiteral("[12.50,-3.00]"));
        QCOMPARE(e.State().MouseJtsk, (TRealPoint{12.5, -3}));
        e.State().ImgC = {2, 0}; // on one line: no readout, the last position kept
        e.Dlg.PaintBoxMouseMove({40, 40});
        QCOMPARE(e.Dlg.InfoPnl->text(), QString());
        QCOMPARE(e.State().MouseJtsk, (TRealPoint{12.5, -3}));
    }

    void parameterCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("answers"); // "<cancel>" answers with the default text
        QTest::addColumn<QString>("expected");    // the state after, as Describe writes it
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("why"); // what the error box says of the text
        QTest::newRow("A: cancelled, the default re-read") << "AX" << QStringList{"<cancel>"} << "A 12.346 7 ''" << true << 0 << QString();
        QTest::newRow("A: 100.5,200") << "AX" << QStringList{"100.5,200"} << "A 100.5 200 ''" << true << 0 << QString();
        QTest::newRow("A: 100.5, 200") << "AX" << QStringList{"100.5, 200"} << "A 100.5 200 ''" << true << 0 << QString();
        QTest::newRow("A: no comma, all is Y") << "AX" << QStringList{"100.5"} << "A 0 100.5 ''" << true << 0 << QString();
        QTest::newRow("A: 1,2,3 refused whole") << "AX" << QStringList{"1,2,3"} << "A 12.3456 7 'P1'" << false << 1 << QStringLiteral("\"2,3\" není číslo: desetinná místa se oddělují tečkou (2.3)");
        QTest::newRow("A: 12,5x refused whole") << "AX" << QStringList{"12,5x"} << "A 12.3456 7 'P1'" << false << 1 << QStringLiteral("\"5x\" není číslo;");
        QTest::newRow("name p1 takes the second point") << "AJm" << QStringList{"p1"} << "A 3 4 'p1'" << true << 0 << QString();
        QTest::newRow("name with a trailing blank: nothing") << "AJm" << QStringList{"P1 "} << "A 12.3456 7 'P1'" << false << 0 << QString();
        QTest::newRow("name cancelled: applied again") << "AJm" << QStringList{"<cancel>"} << "A 1 2 'P1'" << true << 0 << QString();
        QTest::newRow("X od cancelled: three decimals") << "XOd" << QStringList{"<cancel>"} << "X 1.235" << true << 0 << QString();
        QTest::newRow("X od 740500,5: use a point") << "XOd" << QStringList{"740500,5"} << "X 1.23456" << false << 1
                                                     << QStringLiteral("\"740500,5\" není číslo: desetinná místa se oddělují tečkou (740500.5);");
        QTest::newRow("density $64") << "Pixely" << QStringList{"$64"} << "D 100" << true << 0 << QString();
        QTest::newRow("density 12.5 refused") << "Pixely" << QStringList{"12.5"} << "D 40" << false << 1 << QStringLiteral("\"12.5\" není celé číslo;");
        QTest::newRow("density cancelled") << "Pixely" << QStringList{"<cancel>"} << "D 40" << true << 0 << QString();
        QTest::newRow("Vymazat: zeros, not modified") << "Vymazat" << QStringList{} << "X 0" << false << 0 << QString();
        QTest::newRow("X od 1e999: out of range") << "XOd" << QStringList{"1e999"} << "X 1.23456" << false << 1
                                                   << QStringLiteral("\"1e999\" je mimo rozsah čísel;");
        QTest::newRow("A: Y -1e400 out of range") << "AX" << QStringList{"1, -1e400"} << "A 12.3456 7 'P1'" << false << 1
                                                   << QStringLiteral("\" -1e400\" je mimo rozsah čísel;");
        QTest::newRow("density 99999999999: out of range") << "Pixely" << QStringList{"99999999999"} << "D 40" << false << 1
                                                            << QStringLiteral("\"99999999999\" je mimo rozsah celých čísel");
        QTest::newRow("density 1,5e3: not an integer") << "Pixely" << QStringList{"1,5e3"} << "D 40" << false << 1
                                                        << QStringLiteral("\"1,5e3\" není celé číslo;");
    }
    void parameterCommands()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, answers);
        QFETCH(QString, expected);
        QFETCH(bool, modified);
        QFETCH(int, errors);
        QFETCH(QString, why);
        TEditor e;
        e.State().JtskA = {12.3456, 7};
        e.State().NameA = "P1";
        e.State().XOd = 1.23456;
        e.State().PixelsPerMetre = 40;
        e.State().Points = {{1, 2, "P1"}, {3, 4, "p1"}, {5, 6, "p1"}};
        e.State().Modified = false;
        for (const QString& answer : answers)
            if (answer != QLatin1String("<cancel>"))
                e.Dialogs.Inputs.push_back(answer);
        const std::map<QString, void (TMapotvarDlg::*)()> commands = {
            {"AX", &TMapotvarDlg::AXMnuClick},         {"AJm", &TMapotvarDlg::AJmMnuClick},
            {"XOd", &TMapotvarDlg::XOdMnuClick},       {"Pixely", &TMapotvarDlg::PixelyMnuClick},
            {"Vymazat", &TMapotvarDlg::Vymazat1Click},
        };
        (e.Dlg.*commands.at(command))();
        const TProjectState& s = e.State();
        const auto number = [](double v) { return QString::number(v, 'g', 10); };
        QString state;
        if (expected.startsWith(QLatin1Char('A')))
            state = QStringLiteral("A %1 %2 '%3'").arg(number(s.JtskA.X), number(s.JtskA.Y), QString::fromStdString(s.NameA.Text()));
        else if (expected.startsWith(QLatin1Char('X')))
            state = QStringLiteral("X %1").arg(number(s.XOd));
        else
            state = QStringLiteral("D %1").arg(s.PixelsPerMetre);
        QCOMPARE(state, expected);
        QCOMPARE(s.Modified, modified);
        QCOMPARE(e.Dialogs.Errors.size(), errors);
        if (errors) // the text refused, quoted, and why; the value kept
            QVERIFY2(e.Dialogs.Errors[0].startsWith(QStringLiteral("Chyba: ") + why) &&
                         e.Dialogs.Errors[0].endsWith(QStringLiteral("hodnota zůstává beze změny")),
                     qPrintable(e.Dialogs.Errors[0]));
    }

    void menuCaptionsShowTheValues()
    {
        TEditor e;
        e.State().JtskA = {12.5, -3};
        e.State().NameB = "Kostel";
        e.State().ImgC = {2.5, 3.5};
        e.State().XOd = 740100;
        e.State().Points.clear();
        e.Dlg.SetupMnuClick();
        QCOMPARE(e.Dlg.AXMnu->text(), QStringLiteral("Bod A - [12.500, -3.000]"));
        QCOMPARE(e.Dlg.BJmMnu->text(), QStringLiteral("Bod B   Kostel"));
        QVERIFY(!e.Dlg.BJmMnu->isEnabled()); // no polygon point loaded
        QCOMPARE(e.Dlg.CMnu->text(), QStringLiteral("Bod C   [2,4]"));
        QCOMPARE(e.Dlg.XOdMnu->text(), QStringLiteral("X od [740100.000]"));
        QCOMPARE(e.Dlg.PixelyMnu->text(), QStringLiteral("Pixely na metr - 100"));
    }

    void outputAndPolygonFiles()
    {
        TEditor e;
        e.State().Modified = false;
        e.Dialogs.Files.push_back(std::nullopt);
        e.Dlg.VystupniObrazekMnuClick();
        QVERIFY(!e.State().Modified);
        e.Dialogs.Files.push_back("/tmp/out.bmp");
        e.Dlg.VystupniObrazekMnuClick();
        QCOMPARE(e.State().OutputFileName, std::string("/tmp/out.bmp"));
        QVERIFY(e.Dialogs.FileDialogs.last().Save);
        e.Dialogs.Files.push_back((Source + QStringLiteral("/examples/sheet.pol")).toStdString());
        e.Dlg.PolygonMnuClick();
        QCOMPARE(e.State().PointCount(), 9);
        QCOMPARE(e.Dialogs.FileDialogs.last().Filter, QStringLiteral("Soubor s polygonem|*.Pol"));
    }

    void aRunFromTheWindowWritesWhatTheBatchCommandWrites()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string fromWindow = folder.filePath(QStringLiteral("window.bmp")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.bmp")).toStdString();
        w.Dlg.State.OutputFileName = fromWindow;
        w.Dlg.ZoomClick(w.Dlg.Zoom2);
        QVERIFY(w.Dlg.StartMnu->isEnabled());
        // Every phase shows in the title at once, the strip beside it.
        QStringList titles, strips;
        connect(&w.Dlg, &QWidget::windowTitleChanged, &w.Dlg, [&](const QString& title) {
            const qsizetype dash = title.indexOf(QStringLiteral(" — "));
            titles << (dash < 0 ? title : title.mid(dash + 3));
            strips << w.Dlg.Progress->text();
        });
        LetAReportFallDue();
        w.Dlg.StartMnuClick();
        QCOMPARE(titles, (QStringList{QStringLiteral("Mapotvar 0% příprava"), QStringLiteral("Mapotvar 0%"),
                                      QStringLiteral("Mapotvar 100% zápis"), QStringLiteral("Mapotvar bitmapy ") + Example}));
        QVERIFY2(strips[0].startsWith(QStringLiteral("příprava ")) && strips[2].startsWith(QStringLiteral("zápis ")),
                 qPrintable(strips.join(QLatin1Char('|'))));
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, Example.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
        QCOMPARE(w.Dialogs.Beeps, 1);
        QCOMPARE(w.Dlg.ApplicationTitle, QStringLiteral("Mapotvar"));
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + Example); // the caption alone again
        QCOMPARE(w.Dlg.Progress->value(), 0);
        QVERIFY(w.Dlg.StartMnu->isVisible() && !w.Dlg.StopMnu->isVisible());
        QVERIFY(w.Dlg.ProjektMnu->menuAction()->isEnabled());
        QVERIFY(w.Dlg.Zoom0->isChecked());
        QVERIFY(w.Dialogs.Errors.isEmpty());
    }

    void aGeoTiffChosenForTheOutputIsWhatTheBatchCommandWrites()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string fromWindow = folder.filePath(QStringLiteral("window.tif")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.tif")).toStdString();
        w.Dialogs.Files.push_back(fromWindow);
        w.Dlg.VystupniObrazekMnuClick();
        QVERIFY(w.Dialogs.FileDialogs.last().Filter.startsWith(QStringLiteral("Bitmaps (*.bmp)|*.bmp|GeoTIFF (*.tif;*.tiff)|")));
        w.Dlg.StartMnuClick();
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, Example.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
        QVERIFY(w.Dialogs.Errors.isEmpty());

        // A stopped run keeps its whole size and annotations, in the chosen format.
        const std::string stopped = folder.filePath(QStringLiteral("stopped.tif")).toStdString();
        w.Dlg.State.OutputFileName = stopped;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] { w.Dlg.StopMnu->trigger(); });
        w.Dlg.StartMnuClick();
        QVERIFY(w.Dlg.State.Stopped);
        const std::string bytes = ReadWholeFile(stopped);
        QCOMPARE(bytes.substr(0, 4), std::string("II*\0", 4));
        QVERIFY(bytes != ReadWholeFile(fromBatch));
    }

    void aStoppedRunWritesWhatItHasWithoutTheBeep()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string output = folder.filePath(QStringLiteral("stopped.bmp")).toStdString();
        w.Dlg.State.OutputFileName = output;
        bool lockedDuringRun = false;
        QString titleDuringRun;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] {
            titleDuringRun = w.Dlg.windowTitle();
            lockedDuringRun = !w.Dlg.ProjektMnu->menuAction()->isEnabled() && w.Dlg.StopMnu->isVisible();
            w.Dlg.AboutMnu->trigger(); // the about box works during a run
            w.Dlg.StopMnu->trigger();
        });
        w.Dlg.StartMnuClick();
        QVERIFY(lockedDuringRun);
        QCOMPARE(w.Dialogs.ModalDialogs, 1);
        QCOMPARE(w.Dialogs.Beeps, 0);
        QVERIFY(w.Dlg.State.Stopped);
        const std::string bytes = ReadWholeFile(output);
        QCOMPARE(bytes.size(), std::size_t(62 + 240 * 1800)); // the whole size, annotations over an unfinished raster
        // The desktop shows a program by its window's title: the percentage
        // is there during the run, and gone after it.
        QCOMPARE(titleDuringRun, QStringLiteral("Mapotvar bitmapy ") + Example + QStringLiteral(" — Mapotvar 0% příprava"));
        QCOMPARE(w.Dlg.windowTitle(), QStringLiteral("Mapotvar bitmapy ") + Example);
        // Qt on X11 adds a display name to every title; the program sets none.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    }

    void aFailedRunShowsItsReasonAndDoesNotBeep()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string output = folder.filePath(QStringLiteral("failed.bmp")).toStdString();
        w.Dlg.State.OutputFileName = output;
        // A failure that is not a lack of memory is told by its reason alone.
        const auto run = [&](const std::function<void()>& change) {
            w.Dialogs.Errors.clear();
            change();
            w.Dlg.StartMnuClick();
            return w.Dialogs.Errors.join(QLatin1Char('|'));
        };
        const auto failedCleanly = [&] {
            return w.Dialogs.Beeps == 0 && !QFile::exists(QString::fromStdString(output)) && w.Dlg.StartMnu->isVisible();
        };
        QCOMPARE(run([&] { w.Dlg.State.PixelsPerMetre = 0; }),
                 QStringLiteral("Chyba: Počet pixelů na metr je 0: výstupní obrázek nelze spočítat"));
        QVERIFY(failedCleanly());
        // "Vymazat", then Start (still enabled: nothing has repainted).
        const QString empty = run([&] {
            w.Dlg.State.PixelsPerMetre = 4;
            w.Dlg.Vymazat1Click();
        });
        QVERIFY2(empty.startsWith(QStringLiteral("Chyba: Výstupní obrázek má nulovou šířku")) && !empty.contains(QStringLiteral("paměti")),
                 qPrintable(empty));
        QVERIFY(failedCleanly());
    }

    void noPictureNoRun()
    {
        // A picture that fails to load leaves none; Start keeps its rule (a
        // valid set-up), but the run refuses, and nothing is written.
        QTemporaryDir folder;
        TWindow w({Example});
        const QString output = folder.filePath(QStringLiteral("out.bmp"));
        w.Dlg.State.OutputFileName = output.toStdString();
        const QString damaged = folder.filePath(QStringLiteral("wrong.bmp"));
        WriteFileAtomically(damaged.toStdString(), "BM not a bitmap");
        w.ChoosePicture(damaged);
        QCOMPARE(w.Dialogs.Errors.size(), 1);
        QVERIFY(w.Dlg.StartMnu->isEnabled());
        w.Dlg.StartMnuClick();
        QCOMPARE(w.Dialogs.Errors.size(), 2);
        QVERIFY2(w.Dialogs.Errors[1].startsWith(QStringLiteral("Chyba: Není načten žádný vstupní obrázek")),
                 qPrintable(w.Dialogs.Errors[1]));
        QVERIFY(!QFile::exists(output));
        QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() == 1); // no temporary left either
        QCOMPARE(w.Dialogs.Beeps, 0);
        QVERIFY(w.Dlg.StartMnu->isVisible() && w.Dlg.ProjektMnu->menuAction()->isEnabled());
    }

    void aRunNeverWritesOverItsOwnInputs()
    {
        // Links to the example's picture and project: the output reaches them
        // by another name, and the run must know them by the file itself.
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string picture = w.Dlg.State.PictureFileName;
        const std::string pictureBytes = ReadWholeFile(picture), projectBytes = ReadWholeFile(Example.toStdString());
        const struct {
            const char* link;
            std::string target;
            const char* what;
        } cases[] = {
            {"picture.bmp", picture, "vstupní obrázek"},
            {"project.bmp", Example.toStdString(), "soubor projektu"},
        };
        for (const auto& c : cases) {
            const std::string link = folder.filePath(QString::fromUtf8(c.link)).toStdString();
            std::filesystem::create_symlink(std::filesystem::absolute(c.target), link);
            w.Dialogs.Errors.clear();
            w.Dlg.State.OutputFileName = link;
            w.Dlg.StartMnuClick();
            QCOMPARE(w.Dialogs.Errors.size(), qsizetype(1));
            QVERIFY2(w.Dialogs.Errors[0].contains(QString::fromUtf8(c.what)) && w.Dialogs.Errors[0].contains(QStringLiteral("nic nebylo zapsáno")),
                     qPrintable(w.Dialogs.Errors[0]));
            QVERIFY(std::filesystem::is_symlink(link));
        }
        QVERIFY(ReadWholeFile(picture) == pictureBytes && ReadWholeFile(Example.toStdString()) == projectBytes);
        QCOMPARE(w.Dialogs.Beeps, 0);
        QVERIFY(w.Dlg.StartMnu->isVisible() && w.Dlg.ProjektMnu->menuAction()->isEnabled());
    }

    void nothingReplacesThePictureOrTheProjectUnderARun()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string fromWindow = folder.filePath(QStringLiteral("window.bmp")).toStdString();
        const std::string fromBatch = folder.filePath(QStringLiteral("batch.bmp")).toStdString();
        w.Dlg.State.OutputFileName = fromWindow;
        const std::shared_ptr<const TPicture> before = w.Dlg.Image->Picture;
        bool unchanged = false;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] {
            // The commands themselves do nothing (no dialog is asked: the
            // scripted dialogs fail on one), whoever calls them.
            w.Dlg.NewMnuClick();
            w.Dlg.LoadMnuClick();
            w.Dlg.LoadProject();
            w.Dlg.VstupniObrazekMnuClick();
            w.Dlg.PolygonMnuClick();
            unchanged = w.Dlg.Image->Picture == before && w.Dlg.windowTitle().startsWith(QStringLiteral("Mapotvar bitmapy ") + Example) &&
                        w.Dlg.State.PointCount() == 9 && w.Dlg.Image->isVisible();
            // And a picture replaced all the same leaves the run its own.
            w.Dlg.Image->SetPicture({});
        });
        w.Dlg.StartMnuClick();
        QVERIFY(unchanged);
        QVERIFY(w.Dialogs.Errors.isEmpty());
        std::ostringstream out, err;
        QCOMPARE(RunBatch({"-q", "-o", fromBatch, Example.toStdString()}, out, err), 0);
        QVERIFY(ReadWholeFile(fromWindow) == ReadWholeFile(fromBatch));
    }

    void closingDuringARunLetsItFinishFirst()
    {
        QTemporaryDir folder;
        TWindow w({Example});
        const std::string output = folder.filePath(QStringLiteral("closed.bmp")).toStdString();
        w.Dlg.State.OutputFileName = output;
        w.Dlg.State.Modified = true;
        w.Dialogs.Answers.push_back(TDialogs::TAnswer::No);
        bool openWhileRunning = false;
        LetAReportFallDue();
        QTimer::singleShot(0, &w.Dlg, [&] {
            w.Dlg.close();
            openWhileRunning = w.Dlg.isVisible();
        });
        w.Dlg.StartMnuClick();
        QVERIFY(openWhileRunning);
        QCOMPARE(w.Dialogs.Questions.size(), 1); // asked once, not again at the end
        QVERIFY(!w.Dlg.isVisible());
        QCOMPARE(ReadWholeFile(output).size(), std::size_t(62 + 240 * 1800));
        QCOMPARE(w.Dialogs.Beeps, 1);
    }
};

QTEST_MAIN(EditorTest)
#include "EditorTest.moc"
