#include "crosses/FrameStart.h"

#include <cmath>

#include "geometry/ExtendedPrecision.h"

namespace mapotvar {

TMapotvar StartFromFrame(const TSheetFrame& frame, double XOd, double XDo, double YOd, double YDo)
{
    TMapotvar start;
    if (!(XOd < XDo) || !(YOd < YDo))
        return start;
    using E = Extended;
    // Around the rectangle's centre the four grid corners lie at (+-hx, +-hy):
    // the normal equations are diagonal, so the least-squares affine is the
    // mean picture corner plus each axis' signed mean over its half-width.
    // Centring first keeps the grid's million-metre coordinates out of the sums.
    const E centreX = (static_cast<E>(XOd) + XDo) / 2, centreY = (static_cast<E>(YOd) + YDo) / 2;
    const E halfX = (static_cast<E>(XDo) - XOd) / 2, halfY = (static_cast<E>(YDo) - YOd) / 2;
    struct TPair {
        TRealPoint Picture;
        int SignX, SignY; // of the grid corner about the centre
    };
    const TPair pairs[4] = {{frame.TopLeft, +1, -1}, {frame.TopRight, -1, -1}, {frame.BottomRight, -1, +1}, {frame.BottomLeft, +1, +1}};
    E meanU = 0, meanV = 0, uX = 0, vX = 0, uY = 0, vY = 0;
    for (const TPair& pair : pairs) {
        meanU += pair.Picture.X;
        meanV += pair.Picture.Y;
        uX += pair.SignX * static_cast<E>(pair.Picture.X);
        vX += pair.SignX * static_cast<E>(pair.Picture.Y);
        uY += pair.SignY * static_cast<E>(pair.Picture.X);
        vY += pair.SignY * static_cast<E>(pair.Picture.Y);
    }
    const E xx = uX / (4 * halfX), yx = vX / (4 * halfX), xy = uY / (4 * halfY), yy = vY / (4 * halfY);
    start.XX = static_cast<double>(xx);
    start.XY = static_cast<double>(xy);
    start.YX = static_cast<double>(yx);
    start.YY = static_cast<double>(yy);
    start.X0 = static_cast<double>(meanU / 4 - xx * centreX - xy * centreY);
    start.Y0 = static_cast<double>(meanV / 4 - yx * centreX - yy * centreY);
    start.Valid = std::isfinite(start.XX) && std::isfinite(start.XY) && std::isfinite(start.YX) && std::isfinite(start.YY) &&
                  std::isfinite(start.X0) && std::isfinite(start.Y0);
    return start;
}

} // namespace mapotvar
