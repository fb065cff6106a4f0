#include "crosses/BlackView.h"

#include "picture/Picture.h"
#include "raster/OutputBitmap.h"

namespace mapotvar {

TBlackView BlackViewOf(const TPicture& picture)
{
    return {picture.MaskBits, picture.MaskStride, picture.Width, picture.Height};
}

TBlackView BlackViewOf(const TOutputBitmap& bitmap)
{
    return {bitmap.Bits.data(), bitmap.Stride, bitmap.Width, bitmap.Height};
}

} // namespace mapotvar
