#pragma once

// A placement with no point clicked: the crop rectangle, the sheet's nominal
// extent, laid onto the sheet's drawn frame.

#include "crosses/SheetFrame.h"
#include "geometry/Geom.h"

namespace mapotvar {

// The grid -> picture affine (least squares over the four corners) that takes
// the crop rectangle's corners onto the frame's, for an upright, unmirrored,
// north-up sheet: grid X (westing) grows to the picture's left and grid Y
// (southing) downward, as on the output. So the picture's top left corner is
// (XDo, YOd), top right (XOd, YOd), bottom right (XOd, YDo), bottom left
// (XDo, YDo). Valid is false for an empty or reversed crop rectangle.
TMapotvar StartFromFrame(const TSheetFrame& frame, double XOd, double XDo, double YOd, double YDo);

} // namespace mapotvar
