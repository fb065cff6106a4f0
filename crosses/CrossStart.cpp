/*
 * Picks the grid-to-picture placement the cross search starts from: A, B and C when valid, else
 * the detected sheet frame fitted onto the crop. Throws EControlError when neither gives one, and
 * offers a round default step from the crop size.
 */
#include "crosses/CrossStart.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "control/ControlErrors.h"
#include "crosses/FrameStart.h"
#include "crosses/SheetFrame.h"

namespace mapotvar {

TCrossStart ChooseCrossStart(const TMapotvar& abc, const TBlackView& picture, double XOd, double XDo, double YOd, double YDo)
{
    if (abc.Valid)
        return {abc, "points"};
    // No click: the frame's corners are the crop's, the sheet's nominal extent.
    const std::optional<TSheetFrame> frame = FindSheetFrame(picture);
    if (!frame)
        throw EControlError("body A, B, C nedávají transformaci a na obrázku se nenašel rám listu (čtyři dlouhé čáry u okrajů), "
                            "od kterého by se kříže hledaly");
    TCrossStart start{StartFromFrame(*frame, XOd, XDo, YOd, YDo), "frame"};
    if (!start.Placement.Valid)
        throw EControlError("ořez je prázdný: rám listu nelze položit na ořez");
    return start;
}

double DefaultCrossStep(double XOd, double XDo, double YOd, double YDo)
{
    const double shorter = std::min(XDo - XOd, YDo - YOd);
    // A zero, negative, NaN or infinite side falls back to 100.
    if (!(shorter > 0) || !std::isfinite(shorter))
        return 100;
    // For a 750 m side, 10, 20 and 50 give 75, 37.5 and 15 nodes, all above 8; 100 gives 7.5, so
    // the step is 100.
    for (double decade = 10;; decade *= 10)
        for (const double mantissa : {1.0, 2.0, 5.0})
            if (shorter / (mantissa * decade) <= 8)
                return mantissa * decade;
}

} // namespace mapotvar
