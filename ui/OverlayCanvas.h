#pragma once

#include <QColor>
#include <QFont>
#include <QLine>
#include <QPoint>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <unordered_map>
#include <vector>

class QPainter;

namespace mapotvar {

// The paint box's canvas as the overlay expects it: drawing settings that
// last from one painting to the next, as the old platform's canvas kept them.
//  - The pen keeps its colour, width and style across paintings.
//  - Each painting starts with the font reset (and the font colour with it)
//    and the brush colour set to the window colour, which makes a clear
//    brush solid again.
//  - A clear brush has the colour white.
//  - Text, and the gaps of dashed lines, are drawn on an opaque background
//    in the brush colour while the brush is solid, transparent while clear.
class TOverlayCanvas {
public:
    enum class TPenStyle { Solid, Dashed };
    enum class TBrushStyle { Solid, Clear };

    QColor PenColour = Qt::black;
    int PenWidth = 1;
    TPenStyle PenStyle = TPenStyle::Solid;
    TBrushStyle BrushStyle = TBrushStyle::Solid;
    QColor BrushColour = Qt::white;
    QColor FontColour = Qt::black;
    QFont Font;

    // One line as drawn, with the settings it was drawn with (for tests).
    struct TTracedLine {
        QPoint From, To;
        QColor Colour;
        int Width;
        TPenStyle Style;
    };
    struct TTracedText {
        QPoint TopLeft;
        QString Text;
        QColor Colour;
        bool Opaque;
        QColor Background;
    };
    std::vector<TTracedLine>* TracedLines = nullptr;
    std::vector<TTracedText>* TracedTexts = nullptr;

    // The start of a painting onto painter (nullptr: trace only).
    void BeginPaint(QPainter* painter, const QFont& font, const QColor& windowColour);
    void EndPaint() { Painter = nullptr; }

    void SetBrushColour(const QColor& colour); // also makes the brush solid
    void SetBrushStyle(TBrushStyle style);     // clear turns the colour white

    void Line(QPoint from, QPoint to);
    // Lines drawn one after another with the same settings, in one call.
    void Lines(const std::vector<QLine>& lines);
    void TextOut(QPoint topLeft, const QString& text);
    // Lays the texts out ahead in font (the polygon's names, once read), so
    // that no repaint waits for it.
    void LayOut(const QFont& font, const std::vector<QString>& texts);
    // The box a text takes in the current font.
    QSize TextSize(const QString& text);

private:
    void ApplyPen(const QColor& colour);
    void ApplyBackground(bool opaque);
    const QStaticText& Laid(const QString& text);

    QPainter* Painter = nullptr;
    std::unordered_map<QString, QStaticText> LaidTexts;
    QFont LaidFont;
    struct TApplied {
        QColor Colour;
        int Width;
        TPenStyle Style;
        bool Opaque;
        QColor Background;
    } Applied{};
    bool PenReady = false, BackgroundReady = false; // the painter holds Applied
};

} // namespace mapotvar
