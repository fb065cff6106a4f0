// The scalar family of the pass: one sample at a time, for any processor, and
// the reference the vector families are held to.
#include "render/pass/PassFamilies.h"

namespace mapotvar {

void SampleRowsScalar(const TPassTile& tile, std::int32_t firstRow, std::int32_t lastRow)
{
    for (std::int32_t p = firstRow; p < lastRow; ++p) {
        const auto [from, to] = tile.RowSpan(p);
        if (from < to)
            tile.SampleOneByOne<true>(p, from, to, tile.RowBytes(p));
    }
}

} // namespace mapotvar
