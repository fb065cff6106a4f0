#pragma once

// The drawn frame around a sheet's map face, found on the picture alone: the
// start of a placement where no point has been clicked.

#include <optional>

#include "crosses/BlackView.h"
#include "geometry/Geom.h"

namespace mapotvar {

// One side's line as fitted, in picture pixels. Along is the coordinate the
// line runs along (the row for the left and right sides, the column for the
// top and bottom), Across the one it is found in:
//   Across = Offset + Slope * (Along - Middle).
struct TFrameSide {
    double Offset = 0;
    double Slope = 0;
    double Middle = 0;
    int Samples = 0;         // transects whose run the fit kept
    int Dropped = 0;         // transects dropped: drawing touching, a gap, a stray run
    double StrokeWidth = 0;  // the median run across the stroke, in pixels
    double RmsResidual = 0;  // of the kept runs' centres about the line
};

// Corners in picture pixels (the centre of pixel (c, r) is (c, r)), each the
// crossing of its two sides' fitted lines. Where the frame is doubled, the
// sides are the inner lines, the edge of the map face.
struct TSheetFrame {
    TRealPoint TopLeft, TopRight, BottomRight, BottomLeft;
    TFrameSide Left, Top, Right, Bottom;
};

// The frame of a sheet scanned upright within a few degrees and not mirrored;
// nullopt where no four long lines near the sides form one.
std::optional<TSheetFrame> FindSheetFrame(const TBlackView& picture);

} // namespace mapotvar
