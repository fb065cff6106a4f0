#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "picture/DecodeLimits.h"

namespace mapotvar {

// Plays the drawing commands of a Windows metafile onto an image the way the
// Windows graphics device interface would, without antialiasing, so that a
// black stroke stays pure black. Coordinates go logical -> (world transform)
// -> page (window/viewport mapping) -> device -> output pixels. The pixels
// that the drawing fills, strokes, copies and clips to are counted before
// each is drawn; past MaxMetafileWorkPerPixel times the canvas the drawing is
// refused (EPictureError), so a small file cannot keep it painting for minutes.
class TGdiCanvas {
public:
    struct TPenSpec {
        unsigned Style = 0; // pen style with end cap and join bits
        double Width = 0;   // logical units; 0 draws one pixel wide
        QColor Colour = Qt::black;
    };
    struct TBrushSpec {
        unsigned Style = 0; // 0 solid, 1 null, 2 hatched, 3 pattern
        QColor Colour = Qt::white;
        unsigned Hatch = 0;
        QImage Pattern;
    };
    struct TFontSpec {
        double Height = 0; // logical units; negative: character height, positive: cell height
        double Escapement = 0; // tenths of a degree
        int Weight = 400;
        bool Italic = false, Underline = false, StrikeOut = false;
        int CharSet = 0;
        QString Face;
    };
    using TObject = std::variant<std::monostate, TPenSpec, TBrushSpec, TFontSpec>;

    enum class TMapMode { Text = 1, LoMetric, HiMetric, LoEnglish, HiEnglish, Twips, Isotropic, Anisotropic };

    // deviceToOutput maps device pixels onto the image; pixelsPerMm gives
    // the device's density for the metric and English mapping modes.
    TGdiCanvas(QImage& image, const QTransform& deviceToOutput, double pixelsPerMm);
    ~TGdiCanvas();

    // Object table: EMF names the slot, WMF takes the lowest free one.
    void CreateObject(std::uint32_t slot, TObject object);
    std::uint32_t CreateObjectInFreeSlot(TObject object);
    void SelectObject(std::uint32_t slot);
    void SelectStockObject(std::uint32_t stock);
    void DeleteObject(std::uint32_t slot);

    void SetMapMode(int mode);
    void SetWindowOrg(QPointF origin) { State.WindowOrg = origin; }
    void SetWindowExt(QSizeF extent);
    void SetViewportOrg(QPointF origin) { State.ViewportOrg = origin; }
    void SetViewportExt(QSizeF extent);
    void OffsetWindowOrg(QPointF by) { State.WindowOrg += by; }
    void OffsetViewportOrg(QPointF by) { State.ViewportOrg += by; }
    void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void SetWorldTransform(const QTransform& world) { State.World = world; }
    void ModifyWorldTransform(const QTransform& x, int mode);
    bool WindowExtSet() const { return WindowExtWasSet; }

    void SetBkMode(int mode) { State.OpaqueBackground = mode == 2; }
    void SetBkColour(QColor colour) { State.BkColour = colour; }
    void SetTextColour(QColor colour) { State.TextColour = colour; }
    void SetTextAlign(unsigned align) { State.TextAlign = align; }
    void SetPolyFillMode(int mode) { State.FillRule = mode == 2 ? Qt::WindingFill : Qt::OddEvenFill; }
    static constexpr std::size_t MaxSavedStates = MaxMetafileSavedStates;
    void SaveDC();
    void RestoreDC(int which);
    void IntersectClipRect(const QRectF& logical);
    void ExcludeClipRect(const QRectF& logical);
    void ResetClip();

    void MoveTo(QPointF p);
    void LineTo(QPointF p);
    void Polyline(const std::vector<QPointF>& points);
    void PolylineTo(const std::vector<QPointF>& points);
    void PolyBezier(const std::vector<QPointF>& points);
    void PolyBezierTo(const std::vector<QPointF>& points);
    void Polygon(const std::vector<QPointF>& points);
    void PolyPolygon(const std::vector<std::vector<QPointF>>& polygons);
    void PolyPolyline(const std::vector<std::vector<QPointF>>& lines);
    void Rectangle(const QRectF& r);
    void RoundRect(const QRectF& r, QSizeF corner);
    void Ellipse(const QRectF& r);
    enum class TArcKind { Arc, Chord, Pie };
    void ArcShape(const QRectF& r, QPointF start, QPointF end, TArcKind kind);
    void SetPixel(QPointF p, QColor colour);

    void BeginPath();
    void EndPath() { PathOpen = false; }
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();

    // A string at a reference point; advances (logical units) may be empty.
    void Text(QPointF reference, const QString& text, const std::vector<double>& advances,
              std::optional<QRectF> opaqueBox);

    // A bitmap into the destination rectangle (logical units), source rectangle in bitmap pixels.
    void Bitmap(const QRectF& destination, const QImage& bitmap, const QRectF& source, std::uint32_t rop);
    void PatternBlt(const QRectF& destination, std::uint32_t rop);

    // The pixels counted so far, and the most the drawing may count.
    std::int64_t Work() const { return WorkDone; }
    std::int64_t WorkBudget() const { return Budget; }

private:
    // How much a transform enlarges lengths: the square root of its area scale.
    static double Scale(const QTransform& t);

    struct TState {
        TPenSpec Pen;
        TBrushSpec Brush;
        TFontSpec Font;
        QColor TextColour = Qt::black;
        QColor BkColour = Qt::white;
        bool OpaqueBackground = true;
        unsigned TextAlign = 0;
        Qt::FillRule FillRule = Qt::OddEvenFill;
        TMapMode MapMode = TMapMode::Text;
        QPointF WindowOrg, ViewportOrg;
        QSizeF WindowExt{1, 1}, ViewportExt{1, 1};
        QTransform World;
        QPointF Current;
        std::optional<QPainterPath> Clip; // in output pixels
        std::uint64_t ClipId = 0;         // changes with Clip; 0 without one
    };

    QTransform PageTransform() const;
    QTransform LogicalToOutput() const;
    bool Prepare();  // sets the painter's transform; false when it cannot be inverted
    QPen MakePen() const;
    QBrush MakeBrush() const;
    void DrawShape(const QPainterPath& path, bool fill, bool stroke);
    void AddToPathOrDraw(const QPainterPath& shape, bool fill, bool stroke);
    void SetClip(std::optional<QPainterPath> clip);
    // Counts pixels about to be touched; throws past the budget.
    void Spend(double pixels);
    double CoveredPixels(const QRectF& outputRect) const; // the part on the canvas

    QImage& Image;
    QPainter Painter;
    QTransform DeviceToOutput;
    double PixelsPerMm;
    TState State;
    std::vector<TState> Saved;
    std::map<std::uint32_t, TObject> Objects;
    std::set<std::uint32_t> FreeBelowTop;
    std::uint32_t Top = 0;
    bool WindowExtWasSet = false;
    QPainterPath Path;
    bool PathOpen = false;
    std::uint64_t LastClipId = 0, AppliedClipId = 0; // the painter keeps a clip until it changes
    std::int64_t WorkDone = 0;
    std::int64_t Budget = 0;
};

} // namespace mapotvar
