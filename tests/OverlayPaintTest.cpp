// The overlay on the preview: the canvas's settings, the grid, the crosses
// and names, and what a repaint of part of the view may leave out, on Qt's
// offscreen platform.
#include <QImage>
#include <QPainter>
#include <QtTest>
#include <string>

#include "EditorWindow.h"
#include "ui/PaintBox.h"

using namespace mapotvar;
using TPen = TOverlayCanvas::TPenStyle;

// QtTest runs each private slot as one test, in the order they are declared. Each test builds its
// own canvas or editor, so no state carries over from one test to the next.
class OverlayPaintTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {}

    // Pen colour, width and style carry over from one painting to the next. BeginPaint resets the
    // font colour to black and the brush to solid in the window colour it is given.
    void canvasKeepsItsSettingsAsTheOldPlatformDid()
    {
        TOverlayCanvas canvas;
        QCOMPARE(canvas.PenColour, QColor(Qt::black));
        QCOMPARE(canvas.PenWidth, 1);
        const QColor window(212, 208, 200);
        // A null painter is accepted here because only the canvas's settings are checked, and
        // nothing is drawn.
        canvas.BeginPaint(nullptr, QFont(), window);
        QCOMPARE(canvas.BrushColour, window);
        QVERIFY(canvas.BrushStyle == TOverlayCanvas::TBrushStyle::Solid);
        canvas.PenColour = Blue, canvas.PenWidth = 2, canvas.PenStyle = TPen::Dashed, canvas.FontColour = Red;
        canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Clear);
        // Making the brush clear sets its colour to white. Making it solid again does not bring
        // back the window colour; only the next BeginPaint does.
        QCOMPARE(canvas.BrushColour, QColor(Qt::white)); // a clear brush is white
        canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Solid);
        QCOMPARE(canvas.BrushColour, QColor(Qt::white)); // and stays white when made solid
        canvas.EndPaint();
        // The brush is left clear between paintings, yet the next BeginPaint still restores a
        // solid brush in the window colour.
        canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Clear);
        canvas.BeginPaint(nullptr, QFont(), window); // the next painting
        QCOMPARE(canvas.PenColour, Blue);
        QCOMPARE(canvas.PenWidth, 2);
        QVERIFY(canvas.PenStyle == TPen::Dashed);
        QCOMPARE(canvas.FontColour, QColor(Qt::black));
        QCOMPARE(canvas.BrushColour, window);
        QVERIFY(canvas.BrushStyle == TOverlayCanvas::TBrushStyle::Solid);
    }

    // Under a solid brush the gaps of a dashed line take the brush colour, green here. Under a
    // clear brush they stay transparent. More than 10 red and more than 10 gap pixels out of 60
    // prove that the line has both dashes and gaps.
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
        // Because pen settings carry over between paintings, this second Paint starts with the
        // dashed style that the last grid line set.
        for (const auto& line : e.LinesOf(Red, 3))
            QVERIFY(line.Style == TPen::Dashed);
    }

    // The first three texts are drawn before any point name, starting with A's label, which is not
    // opaque. Then come "P1" and "edge".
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
        // With no point placed no red cross is drawn, so the first label's background follows the
        // window colour of the paint box, and the start menu stays enabled.
        e.Paint();
        QVERIFY(e.Dlg.StartMnu->isEnabled());
        QCOMPARE(e.LinesOf(Red, 3).size(), std::size_t(0));
        QCOMPARE(e.Texts.front().Background, e.Dlg.PaintBox->palette().color(QPalette::Window));
    }

    // Clipping to an area and drawing only what can show there must give the same pixels as
    // drawing everything under the same clip. The check uses a turned grid, 400 named points and
    // 399 lines.
    void leavingOutWhatCannotShowChangesNothingThatShows()
    {
        TEditor e;
        e.Dlg.ZoomClick(e.Dlg.Zoom_1); // 600 x 600
        e.State().JtskB = {200, 30}; // a turned grid
        e.State().XOd = 3, e.State().XDo = 190, e.State().YOd = 7, e.State().YDo = 180;
        e.State().PixelsPerMetre = 300; // a grid line every 5/3 m
        // Point coordinates k*37 % 290 and k*53 % 290 stay within 0 .. 289. Line ends (7k mod 400)
        // + 1 stay within 1 .. 400; for example, k = 399 gives 394.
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
            // Pen settings carry over between paintings, so they are reset before each paint to
            // start both images alike.
            e.Dlg.Canvas.PenColour = Qt::black, e.Dlg.Canvas.PenWidth = 1, e.Dlg.Canvas.PenStyle = TPen::Solid;
            e.Dlg.Canvas.BeginPaint(&painter, e.Dlg.PaintBox->font(), QColor(212, 208, 200));
            e.Dlg.PaintOverlay(drawn);
            e.Dlg.Canvas.EndPaint();
            return image;
        };
        const QRect everything(-10000000, -10000000, 20000000, 20000000); // nothing can be left out
        // The area at (540, 530) runs past the 600 x 600 view, so clipping at the border is
        // checked as well.
        for (const QRect area : {QRect(0, 0, 120, 90), QRect(250, 300, 100, 77), QRect(540, 530, 60, 70), QRect(33, 400, 300, 41)})
            QVERIFY2(paint(area, area) == paint(area, everything), qPrintable(QStringLiteral("%1,%2").arg(area.x()).arg(area.y())));
    }

    // The name's box starts 5 px right of the cross centre and 15 px above it. The cross sits at
    // picture (150, 150), so the box starts at (155, 135), the same offset as in the written
    // output.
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
        // Only strongly blue pixels right of x = 161 count, which keeps the red cross and its arms
        // out of the ink box.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 161; x < image.width(); ++x) // right of the cross
                if (qBlue(image.pixel(x, y)) > 128 && qRed(image.pixel(x, y)) < 100 && qGreen(image.pixel(x, y)) < 100)
                    ink |= QRect(x, y, 1, 1);
        QVERIFY(!ink.isEmpty());
        QVERIFY2(QRect(QPoint(155, 135), text).contains(ink), qPrintable(QStringLiteral("ink at %1,%2 %3x%4")
                                                                       .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    }

};

// QTEST_MAIN creates the application and runs every slot. The moc include is needed because the
// class with Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(OverlayPaintTest)
#include "OverlayPaintTest.moc"
