/*
 * Holds TPassTile's out-of-line members: the constructor binding the shared tables, axes, picture
 * and bitmap, the copy each thread walks with, setting up a tile, and the call form of the careful
 * sample.
 */
#include "render/pass/PassTile.h"

#include <cmath>

#include "render/TransformRaster.h"

namespace mapotvar {

TPassTile::TPassTile(const TSampleTables& tables, const TFixedAxis& axisU, const TFixedAxis& axisV, const TRunSettings& settings,
                     const TPicture& picture, TOutputBitmap& bitmap, std::int32_t W, std::int32_t H)
    : Tables(tables), AxisU(axisU), AxisV(axisV), Settings(settings), Picture(picture), Bitmap(bitmap), W(W), H(H)
{
}

TPassTile::TPassTile(const TPassTile& other) = default;

void TPassTile::StartTile(std::int32_t first, std::int32_t last)
{
    // Both stepped axes are rebuilt for every tile from the fixed axes; RowSpan later reads TileU,
    // TileV and First..Last together, so all four must describe the same columns.
    TileU = TTileAxis(AxisU, first, last);
    TileV = TTileAxis(AxisV, first, last);
    First = first, Last = last;
}

bool TPassTile::CarefulSample(std::int32_t s, std::int32_t p) const { return CarefulSampleInline(s, p); }

} // namespace mapotvar
