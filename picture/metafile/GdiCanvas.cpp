/*
 * Replays GDI drawing state onto a QPainter over a caller's image. State holds the map mode,
 * window and viewport, world transform and clip, and SaveDC/RestoreDC keep a bounded stack of
 * copies of it. LogicalToOutput composes world, page and device-to-output transforms. Each draw
 * goes through Prepare, which applies the clip and transform or reports that nothing can be drawn.
 * Spend meters work against a budget proportional to the image area and throws EPictureError once
 * it is exceeded. The painter is ended only in the destructor.
 */
#include "picture/metafile/GdiCanvas.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

constexpr double MmPerInch = 25.4;

} // namespace

// The square root of the determinant's magnitude is the mean linear scale: scaling by 2 on one
// axis and 8 on the other gives 4.
double TGdiCanvas::Scale(const QTransform& t) { return std::sqrt(std::fabs(t.determinant())); }

TGdiCanvas::TGdiCanvas(QImage& image, const QTransform& deviceToOutput, double pixelsPerMm)
    : Image(image), Painter(&image), DeviceToOutput(deviceToOutput), PixelsPerMm(pixelsPerMm)
{
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setRenderHint(QPainter::TextAntialiasing, false);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The budget grows with the image area but never falls below MinMetafileWork.
    Budget = std::max(MinMetafileWork, MaxMetafileWorkPerPixel * image.width() * image.height());
}

void TGdiCanvas::Spend(double pixels)
{
    // NaN and infinities (coordinates far off) count as the whole budget.
    if (!(pixels < static_cast<double>(Budget - WorkDone)))
        throw EPictureError("metasoubor je příliš složitý: kreslení by zabralo více než " + std::to_string(Budget) +
                            " bodů (" + std::to_string(MaxMetafileWorkPerPixel) + "krát plocha obrázku)");
    // Rounded up, so even fractional work counts.
    WorkDone += static_cast<std::int64_t>(std::ceil(pixels));
}

double TGdiCanvas::CoveredPixels(const QRectF& outputRect) const
{
    // Normalizing first lets reversed rectangles count; only the part inside the image is charged,
    // and nothing if they do not overlap.
    const QRectF covered = outputRect.normalized().intersected(QRectF(0, 0, Image.width(), Image.height()));
    return covered.isValid() ? covered.width() * covered.height() : 0.0;
}

void TGdiCanvas::SetClip(std::optional<QPainterPath> clip)
{
    State.Clip = std::move(clip);
    // Each new clip gets a fresh nonzero id, and no clip gets 0, so Prepare re-applies a clip only
    // when it has changed.
    State.ClipId = State.Clip ? ++LastClipId : 0;
}

TGdiCanvas::~TGdiCanvas() { Painter.end(); }

void TGdiCanvas::SetMapMode(int mode)
{
    // Modes outside 1 to 8 are ignored and the current mode stays.
    if (mode >= 1 && mode <= 8)
        State.MapMode = static_cast<TMapMode>(mode);
}

void TGdiCanvas::SetWindowExt(QSizeF extent)
{
    // The flag is set even in fixed modes, where the extent itself is ignored.
    WindowExtWasSet = true;
    if (State.MapMode == TMapMode::Isotropic || State.MapMode == TMapMode::Anisotropic)
        State.WindowExt = extent;
}

void TGdiCanvas::SetViewportExt(QSizeF extent)
{
    if (State.MapMode == TMapMode::Isotropic || State.MapMode == TMapMode::Anisotropic)
        State.ViewportExt = extent;
}

void TGdiCanvas::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    // A zero denominator leaves the extent unchanged.
    if (xDenom != 0 && yDenom != 0)
        State.WindowExt = QSizeF(State.WindowExt.width() * xNum / xDenom, State.WindowExt.height() * yNum / yDenom);
}

void TGdiCanvas::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        State.ViewportExt = QSizeF(State.ViewportExt.width() * xNum / xDenom, State.ViewportExt.height() * yNum / yDenom);
}

void TGdiCanvas::ModifyWorldTransform(const QTransform& x, int mode)
{
    switch (mode) {
    case 1: State.World = QTransform(); break;
    // Mode 2 puts x first in the row-vector product, so it acts before the current world
    // transform; mode 3 applies it after.
    case 2: State.World = x * State.World; break;
    case 3: State.World = State.World * x; break;
    case 4: State.World = x; break;
    default: break;
    }
}

void TGdiCanvas::SaveDC()
{
    // Once the stack is full, further saves are dropped, so a later relative restore reaches a
    // different level.
    if (Saved.size() < MaxSavedStates)
        Saved.push_back(State);
}

void TGdiCanvas::RestoreDC(int which)
{
    // Negative: that many levels back; positive: the level with that number.
    std::size_t keep = 0;
    if (which < 0) {
        // Example: with 3 saved states, which = -1 gives keep 2, restoring the newest and leaving
        // 2. which = 1 restores the oldest and empties the stack.
        const std::size_t back = static_cast<std::size_t>(-static_cast<long>(which));
        if (back > Saved.size())
            return;
        keep = Saved.size() - back;
    } else {
        if (which == 0 || static_cast<std::size_t>(which) > Saved.size())
            return;
        keep = static_cast<std::size_t>(which) - 1;
    }
    State = Saved[keep];
    Saved.resize(keep);
}

QTransform TGdiCanvas::PageTransform() const
{
    double sx = 1, sy = 1;
    switch (State.MapMode) {
    case TMapMode::Text: break;
    // The metric and English modes scale from their unit to device pixels and flip y, so y grows
    // upward.
    case TMapMode::LoMetric: sx = PixelsPerMm * 0.1, sy = -sx; break;
    case TMapMode::HiMetric: sx = PixelsPerMm * 0.01, sy = -sx; break;
    case TMapMode::LoEnglish: sx = PixelsPerMm * MmPerInch / 100, sy = -sx; break;
    case TMapMode::HiEnglish: sx = PixelsPerMm * MmPerInch / 1000, sy = -sx; break;
    case TMapMode::Twips: sx = PixelsPerMm * MmPerInch / 1440, sy = -sx; break;
    case TMapMode::Isotropic:
    case TMapMode::Anisotropic: {
        if (State.WindowExt.width() == 0 || State.WindowExt.height() == 0)
            return QTransform(0, 0, 0, 0, 0, 0);
        sx = State.ViewportExt.width() / State.WindowExt.width();
        sy = State.ViewportExt.height() / State.WindowExt.height();
        if (State.MapMode == TMapMode::Isotropic) {
            // Isotropic mode uses the smaller magnitude on both axes and keeps each axis's sign.
            const double s = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
        break;
    }
    }
    return QTransform(sx, 0, 0, sy, State.ViewportOrg.x() - State.WindowOrg.x() * sx,
                      State.ViewportOrg.y() - State.WindowOrg.y() * sy);
}

// In Qt's row-vector order, the world transform acts first, then the page, then device to output.
QTransform TGdiCanvas::LogicalToOutput() const { return State.World * PageTransform() * DeviceToOutput; }

bool TGdiCanvas::Prepare()
{
    const QTransform transform = LogicalToOutput();
    // Summing the six terms makes one check catch a NaN or an infinity in any of them.
    if (!transform.isInvertible() || !std::isfinite(transform.m11() + transform.m12() + transform.m21() +
                                                     transform.m22() + transform.dx() + transform.dy()))
        return false;
    if (State.ClipId != AppliedClipId) {
        // Setting a clip path lays it out over the canvas: that is work too.
        Painter.setTransform(QTransform());
        if (State.Clip) {
            Spend(CoveredPixels(State.Clip->boundingRect()));
            Painter.setClipPath(*State.Clip);
        } else {
            Painter.setClipping(false);
        }
        AppliedClipId = State.ClipId;
    }
    Painter.setTransform(transform);
    Painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return true;
}

} // namespace mapotvar
