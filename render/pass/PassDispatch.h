#pragma once

#include "render/TransformRaster.h"
#include "render/pass/PassFamilies.h"

namespace mapotvar {

struct TPassFamily {
    TSampleRows SampleRows;
    const char* Name; // "scalar", "avx2" or "avx512"
};

// The family asked for, or the next narrower one where the processor lacks
// it (AVX-512 needs F, VL, DQ and BW).
TPassFamily ChoosePassFamily(TPassPath requested);

} // namespace mapotvar
