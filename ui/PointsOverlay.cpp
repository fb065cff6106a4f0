// The control points on the preview: a small cross for each, coloured by
// its status, its residual as an arrow magnified by the panel's factor, and
// on request the mesh's triangles. Culled to the painted area like the rest
// of the overlay, so that a sheet of many points repaints fast at any zoom.
#include <QCheckBox>
#include <QLine>
#include <cmath>

#include "geometry/Rounding.h"
#include "ui/MapotvarDlg.h"
#include "ui/PaintBox.h"
#include "ui/PointsPnl.h"

namespace mapotvar {

namespace {

// Beyond this a preview position is left out rather than handed to the
// painter, whose coordinates are floats.
constexpr double FarOut = double(1 << 24);

std::optional<QPoint> Preview(double x, double y)
{
    if (!(std::fabs(x) < FarOut && std::fabs(y) < FarOut))
        return std::nullopt;
    return QPoint(static_cast<int>(RoundHalfEven(Extended(x))), static_cast<int>(RoundHalfEven(Extended(y))));
}

QColor ColourOf(TPointStatus status)
{
    switch (status) {
    case TPointStatus::Used: return QColor(0, 150, 0);
    case TPointStatus::Rejected: return QColor(230, 120, 0);
    case TPointStatus::Disabled: return QColor(128, 128, 128);
    }
    return Qt::black;
}

} // namespace

void TMapotvarDlg::PaintControlPoints(const QRect& area)
{
    TOverlayCanvas& canvas = Canvas;
    const double zoom = State.Zoom;
    const QRect near = area.adjusted(-8, -8, 8, 8);
    const TControlPointSet set = ControlSet();
    canvas.PenStyle = TOverlayCanvas::TPenStyle::Solid;

    if (PointsPnl->MeshBox->isChecked() && Fitted && Fitted->Mesh) {
        const TControlMesh& mesh = Fitted->Mesh->Mesh;
        canvas.PenColour = QColor(0, 160, 200);
        canvas.PenWidth = 1;
        std::vector<QLine> lines;
        for (const auto& triangle : mesh.Triangles)
            for (int side = 0; side < 3; ++side) {
                // Each inner edge is in two triangles: drawn once, from its lower index.
                const std::int32_t i = triangle[static_cast<std::size_t>(side)], j = triangle[static_cast<std::size_t>((side + 1) % 3)];
                const TRealPoint a = mesh.Vertices[static_cast<std::size_t>(i)].Picture, b = mesh.Vertices[static_cast<std::size_t>(j)].Picture;
                const auto from = Preview(a.X * zoom, a.Y * zoom), to = Preview(b.X * zoom, b.Y * zoom);
                if (from && to && QRect(*from, *to).normalized().adjusted(-1, -1, 1, 1).intersects(near))
                    lines.emplace_back(*from, *to);
            }
        canvas.Lines(lines);
    }

    const double factor = PointsPnl->ArrowFactor();
    canvas.PenWidth = 2;
    for (int k = 0; k < static_cast<int>(set.Points.size()); ++k) {
        const TControlPoint& point = set.Points[static_cast<std::size_t>(k)];
        const auto centre = Preview(point.Picture.X * zoom, point.Picture.Y * zoom);
        if (!centre)
            continue;
        const TPointResidual* v = Fitted && Fitted->Fit ? &Fitted->Fit->Points[static_cast<std::size_t>(k)] : nullptr;
        // The arrow is the residual magnified on the picture, so it keeps its
        // length in picture pixels at every zoom, as the residual does.
        const std::optional<QPoint> tip =
            v ? Preview((point.Picture.X + v->VPx.X * factor) * zoom, (point.Picture.Y + v->VPx.Y * factor) * zoom) : std::nullopt;
        QRect reach(centre->x() - 6, centre->y() - 6, 13, 13);
        if (tip)
            reach = reach.united(QRect(*centre, *tip).normalized().adjusted(-6, -6, 6, 6));
        if (!reach.intersects(near))
            continue;
        canvas.PenColour = ColourOf(StatusOf(point, k, Fitted ? &*Fitted : nullptr));
        const int cx = centre->x(), cy = centre->y();
        canvas.Line({cx - 5, cy}, {cx + 5, cy});
        canvas.Line({cx, cy - 5}, {cx, cy + 5});
        if (!tip || *tip == *centre)
            continue;
        canvas.PenColour = QColor(200, 0, 200);
        canvas.Line(*centre, *tip);
        // The head: two strokes of 6 preview pixels back from the tip, 25° off the shaft.
        const double dx = tip->x() - cx, dy = tip->y() - cy, length = std::hypot(dx, dy);
        const double ux = dx / length, uy = dy / length, c = std::cos(0.436), s = std::sin(0.436);
        for (const double turn : {s, -s}) {
            const double hx = -(ux * c - uy * turn) * 6, hy = -(uy * c + ux * turn) * 6;
            canvas.Line(*tip, QPoint(tip->x() + static_cast<int>(std::lround(hx)), tip->y() + static_cast<int>(std::lround(hy))));
        }
    }
}

} // namespace mapotvar
