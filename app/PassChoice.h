#pragma once

#include <cstdlib>
#include <string_view>

#include "render/TransformRaster.h"

namespace mapotvar {

// MAPOTVAR_PASS=scalar|avx2|avx512 picks the pass path for this process (to
// compare the paths, or to sidestep one); unset or anything else: the widest
// the processor has. Read once, at start, by both programs.
inline TPassOptions PassOptionsFromEnvironment()
{
    TPassOptions options;
    const char* chosen = std::getenv("MAPOTVAR_PASS");
    const std::string_view name = chosen ? chosen : "";
    if (name == "scalar")
        options.Path = TPassPath::Scalar;
    else if (name == "avx2")
        options.Path = TPassPath::Avx2;
    else if (name == "avx512")
        options.Path = TPassPath::Avx512;
    return options;
}

} // namespace mapotvar
