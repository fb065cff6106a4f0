#pragma once

// Drawing on a synthetic sheet in paper millimetres, through the paper's
// distortion (see PaperDistortion.h).

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "PaperDistortion.h"

namespace mapotvar {

using TPath = std::vector<TPaperPoint>;

// Draws in paper millimetres through the distortion. QPainter's pixel (c, r)
// covers [c, c + 1) x [r, r + 1), so a picture position p is painted at p + 0.5.
class TSheetPainter {
public:
    TSheetPainter(QPainter& painter, const TPaperDistortion& distortion)
        : Painter(painter)
        , Distortion(distortion)
    { }

    QPointF At(TPaperPoint p) const
    {
        const TPaperPoint q = Distortion.Map(p);
        return { q.X + 0.5, q.Y + 0.5 };
    }

    // Pieces of at most a millimetre, so that each stays straight on the warped paper.
    QPolygonF Mapped(const TPath& path, bool closed) const
    {
        QPolygonF polygon;
        const std::size_t n = path.size();
        for (std::size_t k = 0; k + (closed ? 0 : 1) < n; ++k) {
            const TPaperPoint a = path[k], b = path[(k + 1) % n];
            const int pieces = std::max(1, static_cast<int>(std::ceil(std::hypot(b.X - a.X, b.Y - a.Y))));
            for (int j = 0; j < pieces; ++j)
                polygon << At({ a.X + (b.X - a.X) * j / pieces, a.Y + (b.Y - a.Y) * j / pieces });
        }
        if (!closed && n > 0)
            polygon << At(path.back());
        return polygon;
    }

    void Line(const TPath& path, double widthMm, Qt::PenCapStyle cap = Qt::FlatCap)
    {
        Painter.setPen(QPen(Qt::black, widthMm * Distortion.DotsPerMm, Qt::SolidLine, cap, Qt::MiterJoin));
        Painter.setBrush(Qt::NoBrush);
        Painter.drawPolyline(Mapped(path, false));
    }

    void Fill(const TPath& path, const QColor& colour)
    {
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(colour);
        Painter.drawPolygon(Mapped(path, true));
    }

    // A text's outline, turned by degrees about its start, mapped point by point.
    void Text(const QString& text, TPaperPoint at, double heightMm, double degrees)
    {
        QFont font("DejaVu Sans");
        font.setPixelSize(100);
        QPainterPath path;
        path.addText(0, 0, font, text);
        const double scale = heightMm / 100, c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
        for (int k = 0; k < path.elementCount(); ++k) {
            const QPainterPath::Element e = path.elementAt(k);
            const QPointF p = At({ at.X + scale * (c * e.x - s * e.y), at.Y + scale * (s * e.x + c * e.y) });
            path.setElementPositionAt(k, p.x(), p.y());
        }
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Qt::black);
        Painter.drawPath(path);
    }

    QPainter& Painter;
    const TPaperDistortion& Distortion;
};

} // namespace mapotvar
