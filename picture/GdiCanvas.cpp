/*
 * Plays GDI drawing calls onto a QImage through a QPainter. Callers fill a slot table with pens,
 * brushes and fonts and select them into State. They also set the map mode, extents, origins and
 * world transform, then draw with logical coordinates. Each drawing call first goes through
 * Prepare, which composes World × page × DeviceToOutput and applies the clip only when its id has
 * changed. It then goes through Spend, which charges an estimate of the pixels touched against a
 * budget in proportion to the image area and throws before that budget is exceeded. While PathOpen
 * is set, shapes gather into Path instead. SaveDC and RestoreDC keep whole copies of State.
 */
#include "picture/GdiCanvas.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <string>

#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

constexpr double MmPerInch = 25.4;

// The mean length factor of a transform. For example, scales of 2 and 3 give √6 ≈ 2.45. It turns
// pen widths into output pixels.
double Scale(const QTransform& t) { return std::sqrt(std::fabs(t.determinant())); }

// Any hatch index above 4 falls to the diagonal cross.
Qt::BrushStyle HatchStyle(unsigned hatch)
{
    switch (hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
    }
}

} // namespace

TGdiCanvas::TGdiCanvas(QImage& image, const QTransform& deviceToOutput, double pixelsPerMm)
    : Image(image), Painter(&image), DeviceToOutput(deviceToOutput), PixelsPerMm(pixelsPerMm)
{
    // Edges and glyphs are drawn without smoothing, so each pixel is either painted or left alone.
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setRenderHint(QPainter::TextAntialiasing, false);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // For example, a 1000 × 1000 image allows MaxMetafileWorkPerPixel × 10⁶ pixels, or
    // MinMetafileWork when that is larger.
    Budget = std::max(MinMetafileWork, MaxMetafileWorkPerPixel * image.width() * image.height());
}

void TGdiCanvas::Spend(double pixels)
{
    // NaN and infinities (coordinates far off) count as the whole budget.
    if (!(pixels < static_cast<double>(Budget - WorkDone)))
        throw EPictureError("metasoubor je příliš složitý: kreslení by zabralo více než " + std::to_string(Budget) +
                            " bodů (" + std::to_string(MaxMetafileWorkPerPixel) + "krát plocha obrázku)");
    // A part of a pixel is charged as a whole one, for example 0.2 becomes 1.
    WorkDone += static_cast<std::int64_t>(std::ceil(pixels));
}

double TGdiCanvas::CoveredPixels(const QRectF& outputRect) const
{
    // Only the part on the canvas counts. normalized() lets rectangles of negative size count, and
    // a rectangle wholly off the canvas costs 0.
    const QRectF covered = outputRect.normalized().intersected(QRectF(0, 0, Image.width(), Image.height()));
    return covered.isValid() ? covered.width() * covered.height() : 0.0;
}

void TGdiCanvas::SetClip(std::optional<QPainterPath> clip)
{
    State.Clip = std::move(clip);
    // Each new clip gets a fresh id, even when its path equals the last one, and 0 means no clip.
    // A restored State brings back its old id, which differs from AppliedClipId, so Prepare lays
    // that clip out again.
    State.ClipId = State.Clip ? ++LastClipId : 0;
}

TGdiCanvas::~TGdiCanvas() { Painter.end(); }

void TGdiCanvas::CreateObject(std::uint32_t slot, TObject object)
{
    // A slot given explicitly replaces what was there and leaves the free set, so
    // CreateObjectInFreeSlot will not hand it out again.
    Objects[slot] = std::move(object);
    FreeBelowTop.erase(slot);
}

// The lowest free slot without scanning the table: freed slots below Top are
// kept in order, and every slot from Top up has never been taken.
std::uint32_t TGdiCanvas::CreateObjectInFreeSlot(TObject object)
{
    std::uint32_t slot;
    if (!FreeBelowTop.empty()) {
        slot = *FreeBelowTop.begin();
        FreeBelowTop.erase(FreeBelowTop.begin());
    } else {
        // Slots from Top up may have been filled by CreateObject. For example, with Top at 3 and
        // slots 3 and 4 taken, this returns 5 and leaves Top at 6.
        while (Objects.count(Top))
            ++Top;
        slot = Top++;
    }
    Objects[slot] = std::move(object);
    return slot;
}

void TGdiCanvas::SelectObject(std::uint32_t slot)
{
    const auto found = Objects.find(slot);
    // An unknown or deleted slot leaves the state as it is.
    if (found == Objects.end())
        return;
    if (const auto* pen = std::get_if<TPenSpec>(&found->second))
        State.Pen = *pen;
    else if (const auto* brush = std::get_if<TBrushSpec>(&found->second))
        State.Brush = *brush;
    else if (const auto* font = std::get_if<TFontSpec>(&found->second))
        State.Font = *font;
}

void TGdiCanvas::SelectStockObject(std::uint32_t stock)
{
    // Stock 0–4 are solid brushes from white to black, 5 is the null brush and 6 and 7 are white
    // and black pens. Stock 8 is the null pen (style 5), and 10–17 except 15 reset the font. Stock
    // 9, 15 and anything above 17 change nothing.
    static const int greys[] = {255, 192, 128, 64, 0};
    if (stock <= 4) {
        State.Brush = TBrushSpec{0, QColor(greys[stock], greys[stock], greys[stock]), 0, {}};
    } else if (stock == 5) {
        State.Brush = TBrushSpec{1, Qt::white, 0, {}};
    } else if (stock == 6 || stock == 7) {
        State.Pen = TPenSpec{0, 0, stock == 6 ? Qt::white : Qt::black};
    } else if (stock == 8) {
        State.Pen = TPenSpec{5, 0, Qt::black};
    } else if (stock >= 10 && stock <= 17 && stock != 15) {
        State.Font = TFontSpec{};
    }
}

void TGdiCanvas::DeleteObject(std::uint32_t slot)
{
    // Only slots below Top join the free set; those from Top up are found again by the scan in
    // CreateObjectInFreeSlot.
    if (Objects.erase(slot) && slot < Top)
        FreeBelowTop.insert(slot);
}

void TGdiCanvas::SetMapMode(int mode)
{
    // Any mode outside 1–8 is ignored.
    if (mode >= 1 && mode <= 8)
        State.MapMode = static_cast<TMapMode>(mode);
}

void TGdiCanvas::SetWindowExt(QSizeF extent)
{
    WindowExtWasSet = true;
    // Extents count only in the two scalable modes; the other modes keep their fixed scale.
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
    // A zero denominator ignores the whole call.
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
    // Qt maps row vectors, so mode 2 applies x before the current world and mode 3 applies it
    // after.
    case 1: State.World = QTransform(); break;
    case 2: State.World = x * State.World; break;
    case 3: State.World = State.World * x; break;
    case 4: State.World = x; break;
    default: break;
    }
}

void TGdiCanvas::SaveDC()
{
    // Saves beyond MaxSavedStates are dropped, so a later RestoreDC(-1) returns to an older level.
    if (Saved.size() < MaxSavedStates)
        Saved.push_back(State);
}

void TGdiCanvas::RestoreDC(int which)
{
    // Negative: that many levels back; positive: the level with that number.
    std::size_t keep = 0;
    if (which < 0) {
        const std::size_t back = static_cast<std::size_t>(-static_cast<long>(which));
        if (back > Saved.size())
            return;
        // For example, with 3 levels saved, −1 restores Saved[2] and leaves 2 levels, while 1
        // restores Saved[0] and empties the stack.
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
    // In the metric and English modes y grows upward, hence the negative sy. At 4 pixels per mm,
    // LoMetric gives sx 0.4 and sy −0.4.
    case TMapMode::LoMetric: sx = PixelsPerMm * 0.1, sy = -sx; break;
    case TMapMode::HiMetric: sx = PixelsPerMm * 0.01, sy = -sx; break;
    case TMapMode::LoEnglish: sx = PixelsPerMm * MmPerInch / 100, sy = -sx; break;
    case TMapMode::HiEnglish: sx = PixelsPerMm * MmPerInch / 1000, sy = -sx; break;
    case TMapMode::Twips: sx = PixelsPerMm * MmPerInch / 1440, sy = -sx; break;
    case TMapMode::Isotropic:
    case TMapMode::Anisotropic: {
        // A zero window extent gives a singular transform, which Prepare refuses, so nothing is
        // drawn.
        if (State.WindowExt.width() == 0 || State.WindowExt.height() == 0)
            return QTransform(0, 0, 0, 0, 0, 0);
        sx = State.ViewportExt.width() / State.WindowExt.width();
        sy = State.ViewportExt.height() / State.WindowExt.height();
        if (State.MapMode == TMapMode::Isotropic) {
            // The smaller scale is used for both axes with each keeping its sign. For example, a
            // 200 × −100 viewport over a 100 × 100 window gives sx 2 and sy −1, which become 1 and
            // −1.
            const double s = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
        break;
    }
    }
    // The window origin lands on the viewport origin: x′ = ViewportOrg.x + (x − WindowOrg.x)·sx.
    return QTransform(sx, 0, 0, sy, State.ViewportOrg.x() - State.WindowOrg.x() * sx,
                      State.ViewportOrg.y() - State.WindowOrg.y() * sy);
}

// In Qt's order, the world transform comes first, then the page transform, then the
// device-to-output one.
QTransform TGdiCanvas::LogicalToOutput() const { return State.World * PageTransform() * DeviceToOutput; }

bool TGdiCanvas::Prepare()
{
    const QTransform transform = LogicalToOutput();
    // A NaN or infinity in any of the six terms makes their sum non-finite, so one test covers all
    // of them.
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
    // Bitmap may leave Multiply or Lighten in place, so each call resets the composition mode.
    Painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return true;
}

QPen TGdiCanvas::MakePen() const
{
    const unsigned style = State.Pen.Style & 0xF;
    if (style == 5)
        return Qt::NoPen;
    QPen pen(State.Pen.Colour);
    // GDI never draws a stroke thinner than one pixel.
    const double outputWidth = State.Pen.Width * Scale(LogicalToOutput());
    // Below 1.5 output pixels, the pen is a cosmetic 1-pixel line whatever the transform.
    // Otherwise its width stays in logical units, which the painter's transform scales.
    if (outputWidth < 1.5) {
        pen.setCosmetic(true);
        pen.setWidth(1);
    } else {
        pen.setWidthF(State.Pen.Width);
    }
    switch (style) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    default: break;
    }
    // The end cap bits give square for 0x100 and flat for 0x200, and the join bits give bevel for
    // 0x1000 and miter for 0x2000. Anything else is round.
    switch (State.Pen.Style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap);
    }
    switch (State.Pen.Style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin);
    }
    return pen;
}

QBrush TGdiCanvas::MakeBrush() const
{
    // Style 1 draws no fill and style 2 is a hatch in Colour. Styles 3 and 5 use the pattern
    // image, or a solid colour when there is none. Any other style is solid.
    switch (State.Brush.Style) {
    case 1: return Qt::NoBrush;
    case 2: return QBrush(State.Brush.Colour, HatchStyle(State.Brush.Hatch));
    case 3:
    case 5: return State.Brush.Pattern.isNull() ? QBrush(State.Brush.Colour) : QBrush(State.Brush.Pattern);
    default: return QBrush(State.Brush.Colour);
    }
}

void TGdiCanvas::DrawShape(const QPainterPath& path, bool fill, bool stroke)
{
    if (!Prepare())
        return;
    QPainterPath shape = path;
    shape.setFillRule(State.FillRule);
    // A fill touches at most its bounding box on the canvas; a stroke its
    // length times its width, or that box widened by the pen if smaller.
    const QRectF box = Painter.transform().mapRect(shape.controlPointRect());
    // A hatch or pattern is fetched pixel by pixel (twice the work of a
    // plain colour), over the background colour when that is opaque.
    const bool patterned = State.Brush.Style == 2 || State.Brush.Style == 3 || State.Brush.Style == 5;
    // For example, a hatched 100 × 100 fill over an opaque background costs 10,000 × (2 + 1) =
    // 30,000.
    double work = fill ? CoveredPixels(box) * ((patterned ? 2 : 1) + (State.Brush.Style == 2 && State.OpaqueBackground)) : 0.0;
    if (stroke) {
        // For example, a stroke 500 output pixels long and 3 wide costs 1,500, unless the widened
        // box is smaller.
        const double width = std::max(1.0, State.Pen.Width * Scale(Painter.transform()));
        const double margin = width / 2 + 1;
        work += std::min(Painter.transform().map(shape).length() * width,
                         CoveredPixels(box.adjusted(-margin, -margin, margin, margin)));
    }
    Spend(work);
    // The background is filled before drawPath, so the hatch lines lie on top of it.
    if (fill && State.Brush.Style == 2 && State.OpaqueBackground) // hatch lines over the background colour
        Painter.fillPath(shape, State.BkColour);
    Painter.setPen(stroke ? MakePen() : QPen(Qt::NoPen));
    Painter.setBrush(fill ? MakeBrush() : QBrush(Qt::NoBrush));
    Painter.drawPath(shape);
}

void TGdiCanvas::AddToPathOrDraw(const QPainterPath& shape, bool fill, bool stroke)
{
    // Shapes added to an open path cost nothing until the path is filled or stroked.
    if (PathOpen)
        Path.addPath(shape);
    else
        DrawShape(shape, fill, stroke);
}

void TGdiCanvas::IntersectClipRect(const QRectF& logical)
{
    QPainterPath rect;
    rect.addRect(logical.normalized());
    const QPainterPath output = LogicalToOutput().map(rect);
    SetClip(State.Clip ? State.Clip->intersected(output) : output);
}

void TGdiCanvas::ExcludeClipRect(const QRectF& logical)
{
    QPainterPath rect;
    rect.addRect(logical.normalized());
    const QPainterPath output = LogicalToOutput().map(rect);
    QPainterPath everything;
    // A rectangle reaching 10⁶ beyond every edge stands for an unclipped canvas, from which the
    // rectangle can be cut.
    everything.addRect(QRectF(-1e6, -1e6, 2e6 + Image.width(), 2e6 + Image.height()));
    SetClip((State.Clip ? *State.Clip : everything).subtracted(output));
}

void TGdiCanvas::ResetClip() { SetClip(std::nullopt); }

void TGdiCanvas::MoveTo(QPointF p)
{
    State.Current = p;
    if (PathOpen)
        Path.moveTo(p);
}

void TGdiCanvas::LineTo(QPointF p)
{
    if (PathOpen) {
        // An empty path starts at the current position, as a single line would.
        if (Path.elementCount() == 0)
            Path.moveTo(State.Current);
        Path.lineTo(p);
    } else {
        QPainterPath line(State.Current);
        line.lineTo(p);
        DrawShape(line, false, true);
    }
    State.Current = p;
}

void TGdiCanvas::Polyline(const std::vector<QPointF>& points)
{
    if (points.size() < 2)
        return;
    QPainterPath line(points[0]);
    for (std::size_t k = 1; k < points.size(); ++k)
        line.lineTo(points[k]);
    AddToPathOrDraw(line, false, true);
}

void TGdiCanvas::PolylineTo(const std::vector<QPointF>& points)
{
    for (const QPointF& p : points)
        LineTo(p);
}

void TGdiCanvas::PolyBezier(const std::vector<QPointF>& points)
{
    if (points.size() < 4)
        return;
    QPainterPath curve(points[0]);
    // Points after the first are taken in threes and any remainder is ignored. Seven points give
    // two curves; six give one curve and drop the last two.
    for (std::size_t k = 1; k + 2 < points.size(); k += 3)
        curve.cubicTo(points[k], points[k + 1], points[k + 2]);
    AddToPathOrDraw(curve, false, true);
}

void TGdiCanvas::PolyBezierTo(const std::vector<QPointF>& points)
{
    // The curve starts at the current position, and Current follows each segment's end point.
    QPainterPath curve(State.Current);
    if (PathOpen && Path.elementCount() == 0)
        Path.moveTo(State.Current);
    for (std::size_t k = 0; k + 2 < points.size(); k += 3) {
        if (PathOpen)
            Path.cubicTo(points[k], points[k + 1], points[k + 2]);
        curve.cubicTo(points[k], points[k + 1], points[k + 2]);
        State.Current = points[k + 2];
    }
    if (!PathOpen)
        DrawShape(curve, false, true);
}

void TGdiCanvas::Polygon(const std::vector<QPointF>& points)
{
    if (points.size() < 2)
        return;
    QPainterPath shape;
    shape.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
    shape.closeSubpath();
    AddToPathOrDraw(shape, true, true);
}

void TGdiCanvas::PolyPolygon(const std::vector<std::vector<QPointF>>& polygons)
{
    QPainterPath shape;
    for (const auto& points : polygons) {
        if (points.size() < 2)
            continue;
        shape.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
        shape.closeSubpath();
    }
    // Polygons with fewer than two points are skipped. The rest form one path that is filled once
    // under the fill rule.
    AddToPathOrDraw(shape, true, true);
}

void TGdiCanvas::PolyPolyline(const std::vector<std::vector<QPointF>>& lines)
{
    for (const auto& points : lines)
        Polyline(points);
}

void TGdiCanvas::Rectangle(const QRectF& r)
{
    QPainterPath shape;
    shape.addRect(r.normalized());
    AddToPathOrDraw(shape, true, true);
}

void TGdiCanvas::RoundRect(const QRectF& r, QSizeF corner)
{
    QPainterPath shape;
    // Qt takes radii, which are half the corner ellipse's width and height.
    shape.addRoundedRect(r.normalized(), std::fabs(corner.width()) / 2, std::fabs(corner.height()) / 2);
    AddToPathOrDraw(shape, true, true);
}

void TGdiCanvas::Ellipse(const QRectF& r)
{
    QPainterPath shape;
    shape.addEllipse(r.normalized());
    AddToPathOrDraw(shape, true, true);
}

void TGdiCanvas::ArcShape(const QRectF& r, QPointF start, QPointF end, TArcKind kind)
{
    const QRectF box = r.normalized();
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const QPointF centre = box.center();
    // y is negated so that angles run counter-clockwise on a canvas whose y grows downward, as
    // arcTo expects. A point straight above the centre gives 90°.
    const auto angle = [&](QPointF p) { return std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180 / M_PI; };
    const double from = angle(start);
    double sweep = angle(end) - from;
    // For example, a start at 90° and an end at 0° give −90, which becomes a sweep of 270.
    while (sweep <= 0)
        sweep += 360; // counter-clockwise, a full turn when start and end agree
    QPainterPath shape;
    // A pie starts at the centre, so closing it adds two radii. A chord closes with a straight
    // line, and an arc stays open and unfilled.
    if (kind == TArcKind::Pie)
        shape.moveTo(centre);
    else
        shape.arcMoveTo(box, from);
    shape.arcTo(box, from, sweep);
    if (kind != TArcKind::Arc)
        shape.closeSubpath();
    AddToPathOrDraw(shape, kind != TArcKind::Arc, true);
}

void TGdiCanvas::SetPixel(QPointF p, QColor colour)
{
    if (!Prepare())
        return;
    Spend(1);
    const QPointF output = Painter.transform().map(p);
    // The pixel is filled under the identity transform, so it stays one output pixel at any scale.
    Painter.setTransform(QTransform());
    Painter.fillRect(QRectF(std::floor(output.x()), std::floor(output.y()), 1, 1), colour);
}

void TGdiCanvas::BeginPath()
{
    Path = QPainterPath();
    PathOpen = true;
}

void TGdiCanvas::CloseFigure()
{
    if (PathOpen)
        Path.closeSubpath();
}

void TGdiCanvas::FillPath()
{
    // Path is emptied after drawing, so the next path starts afresh.
    DrawShape(Path, true, false);
    Path = QPainterPath();
}

void TGdiCanvas::StrokePath()
{
    DrawShape(Path, false, true);
    Path = QPainterPath();
}

void TGdiCanvas::StrokeAndFillPath()
{
    DrawShape(Path, true, true);
    Path = QPainterPath();
}

void TGdiCanvas::Text(QPointF reference, const QString& text, const std::vector<double>& advances,
                      std::optional<QRectF> opaqueBox)
{
    if (!Prepare())
        return;
    if (opaqueBox) {
        Spend(CoveredPixels(Painter.transform().mapRect(opaqueBox->normalized())));
        Painter.setPen(Qt::NoPen);
        Painter.fillRect(opaqueBox->normalized(), State.BkColour);
    }
    // Fonts need the GUI application; a decoder run without one draws no text.
    if (text.isEmpty() || !QGuiApplication::instance())
        return;
    const QTransform transform = LogicalToOutput();
    // Bit 1 of the alignment draws at Current and moves Current past the text.
    const bool updateCurrent = State.TextAlign & 1;
    if (updateCurrent)
        reference = State.Current;
    const QPointF origin = transform.map(reference);
    const double scaleX = std::hypot(transform.m11(), transform.m12());
    const double scaleY = std::hypot(transform.m21(), transform.m22());
    // A height of 0 gives 12 output pixels once scaled by scaleY.
    const double height = State.Font.Height == 0 ? 12 / scaleY : std::fabs(State.Font.Height);

    QFont font(State.Font.Face.isEmpty() ? QStringLiteral("Sans Serif") : State.Font.Face);
    // A positive height is used at 0.8 of its size and a negative one in full, clamped to at least
    // 1 pixel. For example, a height of 20 at scale 1 gives 16 pixels.
    const double pixels = std::clamp(height * scaleY * (State.Font.Height > 0 ? 0.8 : 1.0), 1.0, MaxMetafileGlyphPixels);
    font.setPixelSize(static_cast<int>(std::lround(std::isfinite(pixels) ? pixels : 1.0)));
    font.setWeight(State.Font.Weight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(State.Font.Italic);
    font.setUnderline(State.Font.Underline);
    font.setStrikeOut(State.Font.StrikeOut);
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetricsF metrics(font);

    double width = 0;
    // Advances are used only when there is one for every character; their sum is scaled to output
    // pixels.
    if (advances.size() >= static_cast<std::size_t>(text.size()))
        for (qsizetype k = 0; k < text.size(); ++k)
            width += advances[static_cast<std::size_t>(k)] * scaleX;
    else
        width = metrics.horizontalAdvance(text);
    double x = 0, y = 0;
    // Bits 2 and 4 together centre the text and bit 2 alone puts its right end at the reference.
    // Vertically, 24 puts the baseline there, 8 the bottom, and otherwise the top.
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

    // Escapement is in tenths of a degree counter-clockwise, which in Qt's y-down rotation is
    // negative.
    Painter.setTransform(QTransform().translate(origin.x(), origin.y()).rotate(-State.Font.Escapement / 10));
    // Each glyph costs its cell (at most the canvas), wherever the advances put it.
    const double textHeight = metrics.ascent() + metrics.descent();
    // For example, a 16-pixel font with a 19-pixel line costs 304 pixels a glyph.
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
    // The new current position is the text's right end, mapped back to logical coordinates.
    if (updateCurrent && scaleX > 0)
        State.Current = transform.inverted().map(origin + QPointF(width, 0));
}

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
    // A negative width mirrors the picture and makes the target positive. For example, x 100 with
    // width −50 becomes x 50 with width 50.
    if (target.width() < 0) {
        picture = picture.mirrored(true, false);
        target = QRectF(target.right(), target.top(), -target.width(), target.height());
    }
    if (target.height() < 0) {
        picture = picture.mirrored(false, true);
        target = QRectF(target.left(), target.bottom(), target.width(), -target.height());
    }
    // Only these two operations change the composition mode; any other draws the source over the
    // canvas.
    if (rop == 0x008800C6) // SRCAND: black in the bitmap darkens, white leaves alone
        Painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    else if (rop == 0x00EE0086) // SRCPAINT
        Painter.setCompositionMode(QPainter::CompositionMode_Lighten);
    // An empty source rectangle means the whole bitmap.
    Painter.drawImage(target, picture, source.isEmpty() ? QRectF(picture.rect()) : source);
}

void TGdiCanvas::PatternBlt(const QRectF& destination, std::uint32_t rop)
{
    if (!Prepare())
        return;
    Spend(CoveredPixels(Painter.transform().mapRect(destination.normalized())));
    Painter.setPen(Qt::NoPen);
    // These are BLACKNESS, WHITENESS and PATCOPY. Any other operation is charged but draws
    // nothing.
    if (rop == 0x00000042)
        Painter.fillRect(destination.normalized(), Qt::black);
    else if (rop == 0x00FF0062)
        Painter.fillRect(destination.normalized(), Qt::white);
    else if (rop == 0x00F00021)
        Painter.fillRect(destination.normalized(), MakeBrush());
}

} // namespace mapotvar
