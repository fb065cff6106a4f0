/*
 * Builds Qt paths for a metafile's lines, curves and closed shapes. It either draws them at once
 * or, between BeginPath and a fill or stroke of the path, gathers them into one path. Every
 * drawing goes through DrawShape, which sets the painter transform with Prepare, charges an
 * estimate of the pixels it touches to the work budget, and only then paints. MoveTo, LineTo and
 * the To variants start from State.Current and move it. Clip changes are stored in output pixels.
 */
#include "picture/metafile/GdiCanvas.h"

#include <algorithm>
#include <cmath>

namespace mapotvar {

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
    // Example: a hatched fill over an opaque background, whose box covers 100 × 50 pixels, costs
    // 5000 × (2 + 1) = 15000.
    double work = fill ? CoveredPixels(box) * ((patterned ? 2 : 1) + (State.Brush.Style == 2 && State.OpaqueBackground)) : 0.0;
    if (stroke) {
        const double width = std::max(1.0, State.Pen.Width * Scale(Painter.transform()));
        const double margin = width / 2 + 1;
        // Example: a 200-pixel line with a one-pixel pen costs at most 200. It costs less when its
        // box, widened by 1.5 pixels, lies mostly off the canvas.
        work += std::min(Painter.transform().map(shape).length() * width,
                         CoveredPixels(box.adjusted(-margin, -margin, margin, margin)));
    }
    Spend(work);
    // The background goes down first, so the hatch lines drawn by drawPath land on top of it.
    if (fill && State.Brush.Style == 2 && State.OpaqueBackground) // hatch lines over the background colour
        Painter.fillPath(shape, State.BkColour);
    Painter.setPen(stroke ? MakePen() : QPen(Qt::NoPen));
    Painter.setBrush(fill ? MakeBrush() : QBrush(Qt::NoBrush));
    Painter.drawPath(shape);
}

void TGdiCanvas::AddToPathOrDraw(const QPainterPath& shape, bool fill, bool stroke)
{
    // While a path is open the fill and stroke flags are not used; FillPath, StrokePath or
    // StrokeAndFillPath decide them later.
    if (PathOpen)
        Path.addPath(shape);
    else
        DrawShape(shape, fill, stroke);
}

void TGdiCanvas::IntersectClipRect(const QRectF& logical)
{
    QPainterPath rect;
    rect.addRect(logical.normalized());
    // The clip is fixed in output pixels under the mapping in force now, so later changes to the
    // window, viewport or world transform do not move it.
    const QPainterPath output = LogicalToOutput().map(rect);
    SetClip(State.Clip ? State.Clip->intersected(output) : output);
}

void TGdiCanvas::ExcludeClipRect(const QRectF& logical)
{
    QPainterPath rect;
    rect.addRect(logical.normalized());
    const QPainterPath output = LogicalToOutput().map(rect);
    QPainterPath everything;
    // Without a clip, the subtraction starts from a rectangle reaching a million pixels past each
    // side of the image, far more than can be drawn.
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
        // A path that is still empty starts at the current position, as the line does when it is
        // drawn at once.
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
    // Unlike LineTo, this leaves the current position where it was.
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
    // Points after the last full group of three are dropped: with 6 points, one curve is drawn,
    // from point 0 to point 3.
    for (std::size_t k = 1; k + 2 < points.size(); k += 3)
        curve.cubicTo(points[k], points[k + 1], points[k + 2]);
    AddToPathOrDraw(curve, false, true);
}

void TGdiCanvas::PolyBezierTo(const std::vector<QPointF>& points)
{
    // The curve is also built in its own path, so it can be drawn at once when no path is open.
    // The current position follows each curve's end point.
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
    // All polygons share one path, so the fill rule decides whether an inner one cuts a hole.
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
    // The corner gives the size of the whole corner ellipse, so its halves are the radii.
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
    // The y difference is negated so that angles run counter-clockwise on screen, as Qt's arc
    // angles do. Example: with centre (0, 0), start (10, 0) gives 0° and end (0, -10) gives 90°,
    // so the sweep is 90°.
    const auto angle = [&](QPointF p) { return std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180 / M_PI; };
    const double from = angle(start);
    double sweep = angle(end) - from;
    while (sweep <= 0)
        sweep += 360; // counter-clockwise, a full turn when start and end agree
    QPainterPath shape;
    // A pie starts at the centre so that closing the figure runs back to it; a chord closes
    // straight between the arc's ends.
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
    // The identity transform lets the fill cover exactly one output pixel; Prepare sets the
    // painter's transform again before the next drawing.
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
    // Drawing empties the path but leaves PathOpen as it is, so only EndPath stops later shapes
    // from gathering into it.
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

} // namespace mapotvar
