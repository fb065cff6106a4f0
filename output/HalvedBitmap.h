#pragma once

#include "raster/OutputBitmap.h"

namespace mapotvar {

// The bitmap at half the size, each side rounded up: a pixel is black when any
// of the (up to) 2 x 2 pixels it stands for is, so a one-pixel line stays
// visible at every reduction. Throws ERunError when the memory cannot be had.
TOutputBitmap HalvedAnyBlack(const TOutputBitmap& bitmap);

} // namespace mapotvar
