/*
 * Wraps a QPainter for the overlay, with pen, brush and font settings kept as public fields that
 * the caller sets freely. Each drawing call hands the settings to the painter only when they
 * differ from those last applied, which are tracked in Applied and the two Ready flags. BeginPaint
 * binds a painter and marks that record stale. EndPaint drops the painter, and from then on calls
 * only trace. Texts are laid out once as QStaticText and cached for one font. While TracedLines or
 * TracedTexts point to vectors, every line and text is recorded with its settings, whether or not
 * a painter is bound.
 */
#include "ui/OverlayCanvas.h"

#include <QPainter>
#include <cmath>

namespace mapotvar {

void TOverlayCanvas::BeginPaint(QPainter* painter, const QFont& font, const QColor& windowColour)
{
    Painter = painter;
    // A new painter holds none of the last painting's pen or background, so the record of what was
    // applied no longer holds.
    PenReady = BackgroundReady = false;
    Font = font;
    FontColour = Qt::black;
    SetBrushColour(windowColour);
}

void TOverlayCanvas::SetBrushColour(const QColor& colour)
{
    BrushColour = colour;
    BrushStyle = TBrushStyle::Solid;
}

void TOverlayCanvas::SetBrushStyle(TBrushStyle style)
{
    BrushStyle = style;
    if (style == TBrushStyle::Clear)
        BrushColour = Qt::white;
}

// Thousands of lines and names share their settings: the painter is told only of changes.
void TOverlayCanvas::ApplyPen(const QColor& colour)
{
    // With thousands of blue one-pixel polygon lines, the pen is set once and every later call
    // returns here.
    if (PenReady && Applied.Colour == colour && Applied.Width == PenWidth && Applied.Style == PenStyle)
        return;
    // FlatCap ends each line at its end points instead of extending it by half the pen width.
    Painter->setPen(QPen(colour, PenWidth, PenStyle == TPenStyle::Dashed ? Qt::DashLine : Qt::SolidLine, Qt::FlatCap));
    // The colour is the pen colour for lines and the font colour for text, and both share this
    // slot, so switching between a line and a text sets the pen again.
    Applied.Colour = colour, Applied.Width = PenWidth, Applied.Style = PenStyle;
    PenReady = true;
}

void TOverlayCanvas::ApplyBackground(bool opaque)
{
    // The brush colour is compared as well, since SetBrushColour or a clear brush (white) can
    // change it between calls.
    if (BackgroundReady && Applied.Opaque == opaque && Applied.Background == BrushColour)
        return;
    Painter->setBackgroundMode(opaque ? Qt::OpaqueMode : Qt::TransparentMode);
    Painter->setBackground(BrushColour);
    Applied.Opaque = opaque, Applied.Background = BrushColour;
    BackgroundReady = true;
}

void TOverlayCanvas::Line(QPoint from, QPoint to)
{
    if (TracedLines)
        TracedLines->push_back({from, to, PenColour, PenWidth, PenStyle});
    if (!Painter)
        return;
    ApplyPen(PenColour);
    if (PenStyle == TPenStyle::Dashed) // only the gaps of a dashed line show the background
        ApplyBackground(BrushStyle == TBrushStyle::Solid);
    Painter->drawLine(from, to);
}

void TOverlayCanvas::Lines(const std::vector<QLine>& lines)
{
    if (TracedLines)
        for (const QLine& line : lines)
            TracedLines->push_back({line.p1(), line.p2(), PenColour, PenWidth, PenStyle});
    // Tracing comes before the painter check, so a trace-only painting still records every line,
    // while an empty batch touches no painter state.
    if (!Painter || lines.empty())
        return;
    ApplyPen(PenColour);
    if (PenStyle == TPenStyle::Dashed)
        ApplyBackground(BrushStyle == TBrushStyle::Solid);
    if (PenStyle == TPenStyle::Solid) {
        Painter->drawLines(lines.data(), static_cast<int>(lines.size()));
    } else {
        for (const QLine& line : lines) // each line its own dash pattern, as when drawn alone
            Painter->drawLine(line);
    }
}

QSize TOverlayCanvas::TextSize(const QString& text)
{
    // Rounding up keeps the box from falling short of the text, e.g. a laid width of 37.2 gives
    // 38.
    const QSizeF size = Laid(text).size();
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void TOverlayCanvas::LayOut(const QFont& font, const std::vector<QString>& texts)
{
    // The cache holds texts of one font only: if this font differs from Font at the next TextOut,
    // the entries laid out here are dropped again.
    const QFont previous = Font;
    Font = font;
    LaidTexts.reserve(LaidTexts.size() + texts.size());
    for (const QString& text : texts)
        Laid(text);
    Font = previous;
}

const QStaticText& TOverlayCanvas::Laid(const QString& text)
{
    // A change of font empties the cache instead of keeping sizes laid out in another font.
    if (Font != LaidFont) {
        LaidTexts.clear();
        LaidFont = Font;
    }
    auto found = LaidTexts.find(text);
    if (found == LaidTexts.end()) {
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), Font);
        found = LaidTexts.emplace(text, std::move(laid)).first;
    }
    return found->second;
}

void TOverlayCanvas::TextOut(QPoint topLeft, const QString& text)
{
    // The same background decision goes into the trace and into the drawing.
    const bool opaque = BrushStyle == TBrushStyle::Solid;
    if (TracedTexts)
        TracedTexts->push_back({topLeft, text, FontColour, opaque, BrushColour});
    // An empty text is traced but never reaches the painter.
    if (!Painter || text.isEmpty())
        return;
    // Names repeat at every repaint: each is laid out once.
    const QStaticText& laid = Laid(text);
    if (opaque)
        Painter->fillRect(QRectF(topLeft, laid.size()), BrushColour);
    // The font is set on every text, because unlike the pen it is not tracked in Applied.
    Painter->setFont(Font);
    ApplyPen(FontColour);
    // The background is ours (above): static text in the painter's opaque
    // mode would be placed differently.
    ApplyBackground(false);
    Painter->drawStaticText(topLeft, laid);
}

} // namespace mapotvar
