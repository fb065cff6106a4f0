/*
 * Turns a sheet's control set into a request to find its crosses again on the output, and formats
 * the answer as one line. ProveSheetOutput takes only enabled found points, the step, and the
 * fit's sigma in output pixels, then hands them with the output grid to ProveOutput.
 */
#include "app/SheetProof.h"

#include "geometry/FixedText.h"

namespace mapotvar {

TOutputProof ProveSheetOutput(const TSheetControl& control, const TRunSettings& settings, const TOutputBitmap& bitmap,
                              unsigned threads)
{
    TOutputProofRequest request;
    request.Threads = threads;
    // Without a crosses step the request gets 0.
    request.StepM = control.CrossesStep.value_or(0);
    for (const TControlPoint& point : control.Set.Points)
        if (point.Kind == TPointKind::Found && point.Enabled)
            request.Nodes.push_back(point.Grid);
    // The fit's sigma in metres is the same on the output, at its own density.
    if (control.Fit && control.Fit->Sheet.MxyM)
        request.SigmaPx = *control.Fit->Sheet.MxyM * settings.PixelsPerMetre;
    const TOutputGrid grid{settings.XOd, settings.YOd, settings.PixelsPerMetre, bitmap.Width};
    return ProveOutput(bitmap, grid, request);
}

std::string ProofLine(const TOutputProof& proof)
{
    std::string line = "důkaz na výstupu: uzlů " + std::to_string(proof.Nodes) + ", nalezeno " + std::to_string(proof.Found);
    // With nothing found, RMS and maximum have no nodes behind them, so the line omits them.
    if (proof.Found > 0)
        line += ", RMS " + FixedText(proof.RmsPx, 3) + " px, největší " + FixedText(proof.MaxPx, 3) + " px";
    return line;
}

} // namespace mapotvar
