#pragma once

// Where the search for the crosses starts: the placement A, B and C give,
// else (nothing clicked, as after "Nový") the sheet's drawn frame laid onto
// the crop. The batch command and the window choose alike.

#include <string>

#include "crosses/BlackView.h"
#include "geometry/Geom.h"

namespace mapotvar {

struct TCrossStart {
    TMapotvar Placement; // grid -> picture
    std::string From;    // "points": from A, B and C; "frame": from the sheet's frame
};

// abc: the grid -> picture placement A, B and C define (Valid or not).
// Throws EControlError where neither gives a start.
TCrossStart ChooseCrossStart(const TMapotvar& abc, const TBlackView& picture, double XOd, double XDo, double YOd, double YDo);

// The step offered before a search: the smallest round step (10, 20, 50,
// 100, 200, 500 m, ...) that puts at most 8 nodes across the crop's shorter
// side, so 3 to 8 of them; 100 m (10 cm of a 1:1000 sheet) for an empty crop.
double DefaultCrossStep(double XOd, double XDo, double YOd, double YDo);

} // namespace mapotvar
