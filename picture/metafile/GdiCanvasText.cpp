/*
 * Draws a metafile text string. The opaque box comes first. Then a pixel-sized font is built from
 * the selected font spec at the output scale. The string is placed around the reference point by
 * the text-align bits and turned by the escapement. Glyphs are drawn one per given advance, or as
 * a whole string when the advances are too few. Each part is charged to the work budget before it
 * is drawn.
 */
#include "picture/metafile/GdiCanvas.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "picture/PictureDecoders.h"

namespace mapotvar {

void TGdiCanvas::Text(QPointF reference, const QString& text, const std::vector<double>& advances,
                      std::optional<QRectF> opaqueBox)
{
    if (!Prepare())
        return;
    // The box is filled even when the string is empty or no fonts are available.
    if (opaqueBox) {
        Spend(CoveredPixels(Painter.transform().mapRect(opaqueBox->normalized())));
        Painter.setPen(Qt::NoPen);
        Painter.fillRect(opaqueBox->normalized(), State.BkColour);
    }
    // Fonts need the GUI application; a decoder run without one draws no text.
    if (text.isEmpty() || !QGuiApplication::instance())
        return;
    const QTransform transform = LogicalToOutput();
    const bool updateCurrent = State.TextAlign & 1;
    if (updateCurrent)
        reference = State.Current;
    const QPointF origin = transform.map(reference);
    const double scaleX = std::hypot(transform.m11(), transform.m12());
    const double scaleY = std::hypot(transform.m21(), transform.m22());
    // A height of 0 comes out as 12 output pixels, since 12 / scaleY is multiplied back by scaleY
    // below.
    const double height = State.Font.Height == 0 ? 12 / scaleY : std::fabs(State.Font.Height);

    QFont font(State.Font.Face.isEmpty() ? QStringLiteral("Sans Serif") : State.Font.Face);
    // A positive height is the cell, so four fifths of it is taken as the character. Example: with
    // scaleY 0.5, height -20 gives 10 pixels and height 20 gives 8. The result is kept between 1
    // and MaxMetafileGlyphPixels.
    const double pixels = std::clamp(height * scaleY * (State.Font.Height > 0 ? 0.8 : 1.0), 1.0, MaxMetafileGlyphPixels);
    font.setPixelSize(static_cast<int>(std::lround(std::isfinite(pixels) ? pixels : 1.0)));
    font.setWeight(State.Font.Weight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(State.Font.Italic);
    font.setUnderline(State.Font.Underline);
    font.setStrikeOut(State.Font.StrikeOut);
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetricsF metrics(font);

    double width = 0;
    if (advances.size() >= static_cast<std::size_t>(text.size()))
        for (qsizetype k = 0; k < text.size(); ++k)
            width += advances[static_cast<std::size_t>(k)] * scaleX;
    else
        width = metrics.horizontalAdvance(text);
    double x = 0, y = 0;
    // When both bits of 6 are set, the string is centred on the reference point; bit 2 alone ends
    // it there. Both bits of 24 put the baseline there, bit 8 the bottom, and otherwise the top.
    if ((State.TextAlign & 6) == 6)
        x = -width / 2;
    else if (State.TextAlign & 2)
        x = -width;
    if ((State.TextAlign & 24) == 24)
        y = 0;
    else if (State.TextAlign & 8)
        y = -metrics.descent();
    else
        y = metrics.ascent();

    // From here on the painter works in unscaled output pixels, turned by the escapement in tenths
    // of a degree, so the pixel-sized font is not scaled a second time.
    Painter.setTransform(QTransform().translate(origin.x(), origin.y()).rotate(-State.Font.Escapement / 10));
    // Each glyph costs its cell (at most the canvas), wherever the advances put it.
    const double textHeight = metrics.ascent() + metrics.descent();
    const double cell = std::min(static_cast<double>(font.pixelSize()) * textHeight, static_cast<double>(Image.width()) * Image.height());
    Spend(static_cast<double>(text.size()) * cell +
          (State.OpaqueBackground ? CoveredPixels(Painter.transform().mapRect(QRectF(x, y - metrics.ascent(), width, textHeight))) : 0.0));
    if (State.OpaqueBackground)
        Painter.fillRect(QRectF(x, y - metrics.ascent(), width, metrics.ascent() + metrics.descent()), State.BkColour);
    Painter.setFont(font);
    Painter.setPen(State.TextColour);
    if (advances.size() >= static_cast<std::size_t>(text.size())) {
        double at = x;
        for (qsizetype k = 0; k < text.size(); ++k) {
            Painter.drawText(QPointF(at, y), QString(text[k]));
            at += advances[static_cast<std::size_t>(k)] * scaleX;
        }
    } else {
        Painter.drawText(QPointF(x, y), text);
    }
    // The new current position is the string's end along the unturned baseline, mapped back to
    // logical units.
    if (updateCurrent && scaleX > 0)
        State.Current = transform.inverted().map(origin + QPointF(width, 0));
}

} // namespace mapotvar
