#pragma once

// The proof of a --crosses run: the used crosses found again on the sampled
// output, before the annotations are drawn over it.

#include <string>

#include "app/SheetControl.h"
#include "crosses/OutputProof.h"
#include "render/TransformRaster.h"

namespace mapotvar {

// Every enabled found cross of the set, searched where the run's own rule
// puts its node on the output.
TOutputProof ProveSheetOutput(const TSheetControl& control, const TRunSettings& settings, const TOutputBitmap& bitmap,
                              unsigned threads = 0);

// The figures, one line without its end: "důkaz na výstupu: ...".
std::string ProofLine(const TOutputProof& proof);

} // namespace mapotvar
