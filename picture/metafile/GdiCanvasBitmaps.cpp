#include "picture/metafile/GdiCanvas.h"

#include <algorithm>

namespace mapotvar {

void TGdiCanvas::Bitmap(const QRectF& destination, const QImage& bitmap, const QRectF& source, std::uint32_t rop)
{
    if (bitmap.isNull() || !Prepare())
        return;
    // The source is copied when mirrored and scaled onto the destination.
    Spend(static_cast<double>(bitmap.width()) * bitmap.height() + CoveredPixels(Painter.transform().mapRect(destination)));
    // In the canvas's own format the scaling takes Qt's fast path (a 1-bit or
    // indexed source is otherwise sampled pixel by pixel, thirty times slower).
    QImage picture = bitmap.convertToFormat(bitmap.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    QRectF target = destination;
    if (target.width() < 0) {
        picture = picture.mirrored(true, false);
        target = QRectF(target.right(), target.top(), -target.width(), target.height());
    }
    if (target.height() < 0) {
        picture = picture.mirrored(false, true);
        target = QRectF(target.left(), target.bottom(), target.width(), -target.height());
    }
    if (rop == 0x008800C6) // SRCAND: black in the bitmap darkens, white leaves alone
        Painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    else if (rop == 0x00EE0086) // SRCPAINT
        Painter.setCompositionMode(QPainter::CompositionMode_Lighten);
    Painter.drawImage(target, picture, source.isEmpty() ? QRectF(picture.rect()) : source);
}

void TGdiCanvas::PatternBlt(const QRectF& destination, std::uint32_t rop)
{
    if (!Prepare())
        return;
    Spend(CoveredPixels(Painter.transform().mapRect(destination.normalized())));
    Painter.setPen(Qt::NoPen);
    if (rop == 0x00000042)
        Painter.fillRect(destination.normalized(), Qt::black);
    else if (rop == 0x00FF0062)
        Painter.fillRect(destination.normalized(), Qt::white);
    else if (rop == 0x00F00021)
        Painter.fillRect(destination.normalized(), MakeBrush());
}

} // namespace mapotvar
