#pragma once

// The settings of one job and the window's working state.
// Czech names kept from the trade: Jtsk = S-JTSK grid coordinates;
// XOd/XDo, YOd/YDo = crop rectangle "X from"/"X to", "Y from"/"Y to".

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Geom.h"
#include "project/ShortText.h"

namespace mapotvar {

// A named survey point of the polygon file, in grid metres.
struct TPolygonPoint {
    double X = 0;
    double Y = 0;
    TShortText Name;
};

// A line between two survey points: 1-based rows of Points, or NoPoint when
// the polygon file named a point it does not define.
struct TPolygonLine {
    static constexpr std::int32_t NoPoint = 0;
    std::int32_t FromIndex = NoPoint;
    std::int32_t ToIndex = NoPoint;
};

// The name an unsaved project carries ("nameless").
inline const std::string UntitledProjectName = "bezejmenný.mvf";

struct TProjectState {
    // Control points on the picture (picture pixels); placed when both coordinates are > 0.
    TRealPoint ImgA, ImgB, ImgC;
    // Polygon point whose coordinates were taken for each control point; empty when typed.
    TShortText NameA, NameB, NameC;
    // Control points in the grid (grid metres).
    TRealPoint JtskA, JtskB, JtskC;
    double XOd = 0, XDo = 0, YOd = 0, YDo = 0;
    std::int32_t PixelsPerMetre = 0;

    // Pending mouse pick: 0 none, 1..3 control point A..C, 4 widen the crop rectangle.
    std::uint8_t PickMode = 0;
    bool Modified = false;
    bool Stopped = false;
    double Zoom = 0;        // preview pixels per picture pixel
    TRealPoint MouseJtsk;   // grid position under the pointer
    std::int32_t PicWidth = 0, PicHeight = 0;

    // Rows of the polygon file; PointCount and LineCount are their sizes.
    std::vector<TPolygonPoint> Points;
    std::vector<TPolygonLine> Lines;

    // Full host names (UTF-8); empty when not chosen.
    std::string ProjectFileName;
    std::string PictureFileName;
    std::string OutputFileName;
    std::string PolygonFileName;

    std::int32_t PointCount() const { return static_cast<std::int32_t>(Points.size()); }
    std::int32_t LineCount() const { return static_cast<std::int32_t>(Lines.size()); }

    // A point that the polygon line names, or nullptr for an index outside 1..PointCount.
    const TPolygonPoint* PointAt(std::int32_t row) const
    {
        return row >= 1 && row <= PointCount() ? &Points[static_cast<std::size_t>(row - 1)] : nullptr;
    }
};

// The reset of "Nový": control points, crop rectangle, density, names, file
// names and polygon tables go back to their defaults, Zoom to 1, Modified to
// false; PicWidth, PicHeight, PickMode, Stopped and MouseJtsk stay.
void NewProject(TProjectState& state);

// A control point counts as placed on the picture when both coordinates are > 0.
inline bool IsPlaced(TRealPoint picturePoint) { return picturePoint.X > 0 && picturePoint.Y > 0; }

} // namespace mapotvar
