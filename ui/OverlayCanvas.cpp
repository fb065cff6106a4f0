#include "ui/OverlayCanvas.h"

#include <QFontMetrics>
#include <QPainter>

namespace mapotvar {

void TOverlayCanvas::BeginPaint(QPainter* painter, const QFont& font, const QColor& windowColour)
{
    Painter = painter;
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

void TOverlayCanvas::Line(QPoint from, QPoint to)
{
    if (TracedLines)
        TracedLines->push_back({from, to, PenColour, PenWidth, PenStyle});
    if (!Painter)
        return;
    QPen pen(PenColour, PenWidth, PenStyle == TPenStyle::Dashed ? Qt::DashLine : Qt::SolidLine, Qt::FlatCap);
    Painter->setPen(pen);
    const bool opaque = BrushStyle == TBrushStyle::Solid;
    Painter->setBackgroundMode(opaque ? Qt::OpaqueMode : Qt::TransparentMode);
    Painter->setBackground(BrushColour);
    Painter->drawLine(from, to);
}

void TOverlayCanvas::TextOut(QPoint topLeft, const QString& text)
{
    const bool opaque = BrushStyle == TBrushStyle::Solid;
    if (TracedTexts)
        TracedTexts->push_back({topLeft, text, FontColour, opaque, BrushColour});
    if (!Painter || text.isEmpty())
        return;
    Painter->setFont(Font);
    const QFontMetrics metrics(Font);
    const QRect box(topLeft, QSize(metrics.horizontalAdvance(text), metrics.height()));
    if (opaque)
        Painter->fillRect(box, BrushColour);
    Painter->setPen(FontColour);
    Painter->setBackgroundMode(Qt::TransparentMode);
    Painter->drawText(QPoint(topLeft.x(), topLeft.y() + metrics.ascent()), text);
}

} // namespace mapotvar
