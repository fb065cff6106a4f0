// The overlay over the preview: the control points, the crop grid and the
// polygon, and the enabling of "Start".
#include <QAction>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/Cp1250.h"
#include "geometry/FixedText.h"
#include "geometry/Rounding.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"

namespace mapotvar {

namespace {

using E = Extended;

// Preview positions beyond this are clipped before they reach the painter,
// whose coordinates are floats.
constexpr double FarOut = double(1 << 24);

// rnd() of a preview coordinate, or nothing for one that no integer holds
// (NaN, or beyond 64 bits): such an element is left out instead of failing
// at every repaint.
std::optional<std::int64_t> Rounded(E value)
{
    if (!(std::fabs(value) < E(9.2e18)))
        return std::nullopt;
    return RoundHalfEven(value);
}

std::optional<QPoint> PreviewPoint(TRealPoint picturePoint, double zoom)
{
    const auto x = Rounded(E(picturePoint.X) * zoom), y = Rounded(E(picturePoint.Y) * zoom);
    if (!x || !y || std::llabs(*x) > std::int64_t(FarOut) || std::llabs(*y) > std::int64_t(FarOut))
        return std::nullopt;
    return QPoint(static_cast<int>(*x), static_cast<int>(*y));
}

// A line between two picture points at the zoom, rounded at its ends; ends far
// outside are brought in along the line first.
std::optional<std::pair<QPoint, QPoint>> PreviewLine(TRealPoint from, TRealPoint to, double zoom)
{
    const auto a = PreviewPoint(from, zoom), b = PreviewPoint(to, zoom);
    if (a && b)
        return std::make_pair(*a, *b);
    // Rare: an end beyond the painter's range. Clip in doubles to a square far
    // larger than any view; what shows of the line is the same.
    double x0 = from.X * zoom, y0 = from.Y * zoom, x1 = to.X * zoom, y1 = to.Y * zoom;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return std::nullopt;
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    for (const auto& [p, q] : {std::pair{-dx, x0 + FarOut}, std::pair{dx, FarOut - x0}, std::pair{-dy, y0 + FarOut},
                               std::pair{dy, FarOut - y0}}) {
        if (p == 0) {
            if (q < 0)
                return std::nullopt;
            continue;
        }
        const double t = q / p;
        if (p < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1)
        return std::nullopt;
    const auto c = PreviewPoint({x0 + t0 * dx, y0 + t0 * dy}, 1), d = PreviewPoint({x0 + t1 * dx, y0 + t1 * dy}, 1);
    if (!c || !d)
        return std::nullopt;
    return std::make_pair(*c, *d);
}

bool Touches(const std::pair<QPoint, QPoint>& line, const QRect& area)
{
    return QRect(line.first, line.second).normalized().intersects(area);
}

} // namespace

void TMapotvarDlg::Krizek(TOverlayCanvas& canvas, const QString& letter, TRealPoint picturePoint, TRealPoint gridPoint)
{
    canvas.PenColour = QColor(255, 0, 0);
    canvas.PenWidth = 3;
    const std::optional<QPoint> centre = PreviewPoint(picturePoint, State.Zoom);
    if (!centre)
        return;
    const int cx = centre->x(), cy = centre->y();
    canvas.Line({cx - 20, cy}, {cx + 20, cy});
    canvas.Line({cx, cy - 20}, {cx, cy + 20});
    const QString x = QString::fromStdString(FixedText(gridPoint.X).substr(0, 16));
    const QString y = QString::fromStdString(FixedText(gridPoint.Y).substr(0, 16));
    canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Clear);
    canvas.FontColour = QColor(255, 0, 0);
    canvas.TextOut({cx + 5, cy + 5}, letter + QStringLiteral(" [") + x + QLatin1Char(',') + y + QLatin1Char(']'));
}

// "Start" is judged here, in the painting, because the painting is what shows
// the user the set-up a run would take: the item is enabled exactly when the
// last painting drew a valid one. So "Vymazat", which repaints nothing, leaves
// Start as the overlay still shows it until the next painting.
bool TMapotvarDlg::EnableStart(const TMapotvar& gridToPicture)
{
    // Another transform than the three points runs when the points give it.
    const bool pointsGive = Control.Settings.Transform == TTransformKind::Three ? gridToPicture.Valid : Fitted.has_value();
    const bool valid = pointsGive && State.XOd < State.XDo && State.YOd < State.YDo;
    StartMnu->setEnabled(valid);
    return valid;
}

void TMapotvarDlg::LayOutPolygonNames()
{
    std::vector<QString> names;
    names.reserve(State.Points.size());
    for (const TPolygonPoint& point : State.Points)
        names.push_back(QString::fromStdString(Cp1250ToUtf8(point.Name.Text())));
    Canvas.LayOut(PaintBox->font(), names);
}

void TMapotvarDlg::PaintBoxPaint()
{
    QPainter painter(PaintBox);
    Canvas.BeginPaint(&painter, PaintBox->font(), PaintBox->palette().color(QPalette::Window));
    struct TEnd {
        TOverlayCanvas& Canvas;
        ~TEnd() { Canvas.EndPaint(); }
    } end{Canvas};
    PaintOverlay(PaintBox->PaintArea);
}

void TMapotvarDlg::PaintOverlay(const QRect& area)
{
    TOverlayCanvas& canvas = Canvas;
    const double zoom = State.Zoom;
    if (IsPlaced(State.ImgA))
        Krizek(canvas, QStringLiteral("A"), State.ImgA, State.JtskA);
    if (IsPlaced(State.ImgB))
        Krizek(canvas, QStringLiteral("B"), State.ImgB, State.JtskB);
    if (IsPlaced(State.ImgC))
        Krizek(canvas, QStringLiteral("C"), State.ImgC, State.JtskC);
    if (ControlInUse())
        PaintControlPoints(area);

    TMapotvar T;
    T.Define(State.JtskA, State.JtskB, State.JtskC, State.ImgA, State.ImgB, State.ImgC);
    // The grid and the polygon follow the fit when another transform runs.
    if (Control.Settings.Transform != TTransformKind::Three && Fitted && Fitted->Fit)
        T = Fitted->Fit->Fit.Transform;
    if (!EnableStart(T))
        return; // no grid and no polygon without a valid set-up

    // What is drawn outside the painted area is left out; the margin covers
    // pen widths and rounding, so what shows is exactly what drawing all would give.
    const QRect near = area.adjusted(-8, -8, 8, 8);
    const int ppm = State.PixelsPerMetre;
    // A density of 0 has no grid step: no grid is drawn, the rest is.
    if (ppm != 0) {
        // One family: line k at grid value k * 500 / ppm along `along`, from
        // `from` to `to` on the other axis.
        const auto family = [&](double lower, double upper, bool constantX, double from, double to) {
            const auto first = Rounded(E(lower) / 500 * ppm), last = Rounded(E(upper) / 500 * ppm);
            if (!first || !last || *last < *first)
                return;
            const auto gridPoint = [&](std::int64_t k, double other) {
                const double value = static_cast<double>(E(k) * 500 / ppm);
                return constantX ? TRealPoint{value, other} : TRealPoint{other, value};
            };
            // Lines are parallel and evenly spaced on the preview: those whose
            // band can touch the area form one run of numbers.
            std::int64_t begin = *first, end = *last;
            const TRealPoint a0 = T.Map(gridPoint(0, from)), a1 = T.Map(gridPoint(1, from)), b0 = T.Map(gridPoint(0, to));
            const double ux = (a1.X - a0.X) * zoom, uy = (a1.Y - a0.Y) * zoom;
            const double dx = (b0.X - a0.X) * zoom, dy = (b0.Y - a0.Y) * zoom;
            const double across = dx * uy - dy * ux;
            if (std::isfinite(across) && across != 0) {
                double low = INFINITY, high = -INFINITY;
                for (const QPoint corner : {near.topLeft(), near.topRight(), near.bottomLeft(), near.bottomRight()}) {
                    const double k = (dx * (corner.y() - a0.Y * zoom) - dy * (corner.x() - a0.X * zoom)) / across;
                    low = std::min(low, k), high = std::max(high, k);
                }
                if (std::isfinite(low) && std::isfinite(high)) {
                    const double lowest = std::floor(low) - 2, highest = std::ceil(high) + 2;
                    if (highest < double(begin) || lowest > double(end)) {
                        begin = 1, end = 0; // none of them shows
                    } else {
                        if (lowest > double(begin))
                            begin = static_cast<std::int64_t>(lowest);
                        if (highest < double(end))
                            end = static_cast<std::int64_t>(highest);
                    }
                }
            }
            canvas.PenColour = QColor(255, 0, 0);
            for (std::int64_t k = begin; k <= end; ++k) {
                canvas.PenWidth = k == *first || k == *last ? 2 : 1;
                canvas.PenStyle = k % 2 != 0 ? TOverlayCanvas::TPenStyle::Dashed : TOverlayCanvas::TPenStyle::Solid;
                if (const auto line = PreviewLine(T.Map(gridPoint(k, from)), T.Map(gridPoint(k, to)), zoom))
                    canvas.Line(line->first, line->second);
            }
            // The pen as the last line of the whole family leaves it.
            canvas.PenWidth = 2;
            canvas.PenStyle = *last % 2 != 0 ? TOverlayCanvas::TPenStyle::Dashed : TOverlayCanvas::TPenStyle::Solid;
        };
        family(State.XOd, State.XDo, true, State.YOd, State.YDo);
        family(State.YOd, State.YDo, false, State.XOd, State.XDo);
    }

    canvas.PenColour = QColor(0, 0, 255);
    canvas.PenWidth = 1;
    std::vector<std::optional<TRealPoint>> mapped(State.Points.size());
    const auto mappedPoint = [&](std::int32_t row) -> std::optional<TRealPoint> {
        const TPolygonPoint* point = State.PointAt(row);
        if (!point)
            return std::nullopt; // a line naming no loaded point is skipped
        auto& cached = mapped[static_cast<std::size_t>(row - 1)];
        if (!cached)
            cached = T.Map({point->X, point->Y});
        return cached;
    };
    std::vector<QLine> visibleLines;
    for (const TPolygonLine& polygonLine : State.Lines) {
        const auto from = mappedPoint(polygonLine.FromIndex), to = mappedPoint(polygonLine.ToIndex);
        if (!from || !to)
            continue;
        // Most lines lie far from the view: their box, a pixel wider for the
        // rounding, tells so before anything is rounded.
        const double x0 = from->X * zoom, y0 = from->Y * zoom, x1 = to->X * zoom, y1 = to->Y * zoom;
        if (std::max(x0, x1) < near.left() - 1 || std::min(x0, x1) > near.right() + 1 || std::max(y0, y1) < near.top() - 1 ||
            std::min(y0, y1) > near.bottom() + 1)
            continue;
        if (const auto line = PreviewLine(*from, *to, zoom); line && Touches(*line, near))
            visibleLines.emplace_back(line->first, line->second);
    }
    canvas.Lines(visibleLines);

    canvas.SetBrushStyle(TOverlayCanvas::TBrushStyle::Solid);
    canvas.PenWidth = 2;
    canvas.FontColour = QColor(0, 0, 255);
    const double width = PaintBox->width(), height = PaintBox->height();
    // A point's cross, its name, or both may show; what does not is left out.
    const int nameReach = 16 * QFontMetrics(canvas.Font).maxWidth() + 8;
    for (std::int32_t row = 1; row <= State.PointCount(); ++row) {
        const TRealPoint p = *mappedPoint(row);
        const double sx = p.X * zoom, sy = p.Y * zoom;
        if (!(0 <= sx && sx <= width && 0 <= sy && sy <= height))
            continue;
        // Names lie right of and above their cross; nothing of a point further off shows.
        if (sx < near.left() - nameReach || sx > near.right() + 16 || sy < near.top() - 16 || sy > near.bottom() + 24)
            continue;
        const int cx = static_cast<int>(RoundHalfEven(E(sx))), cy = static_cast<int>(RoundHalfEven(E(sy)));
        const bool crossShows = QRect(cx - 12, cy - 12, 25, 25).intersects(near);
        if (crossShows) {
            canvas.Line({cx - 10, cy}, {cx + 10, cy});
            canvas.Line({cx, cy - 10}, {cx, cy + 10});
        }
        const QString name = QString::fromStdString(Cp1250ToUtf8(State.Points[static_cast<std::size_t>(row - 1)].Name.Text()));
        if (crossShows || QRect(QPoint(cx + 5, cy - 15), canvas.TextSize(name)).intersects(near))
            canvas.TextOut({cx + 5, cy - 15}, name);
    }
}

} // namespace mapotvar
