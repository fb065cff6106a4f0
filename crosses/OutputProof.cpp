#include "crosses/OutputProof.h"

#include <algorithm>
#include <cmath>

#include "crosses/CrossFinder.h"
#include "crosses/CrossLocate.h"
#include "crosses/NodesInParallel.h"
#include "geometry/ExtendedPrecision.h"
#include "raster/OutputBitmap.h"

namespace mapotvar {

TRealPoint OutputPositionOf(const TOutputGrid& grid, TRealPoint gridPoint)
{
    using E = Extended;
    // The pass samples grid (s / ppm + XOd, p / ppm + YOd) into column W - s, row p.
    const E s = (static_cast<E>(gridPoint.X) - grid.XOd) * grid.PixelsPerMetre;
    const E p = (static_cast<E>(gridPoint.Y) - grid.YOd) * grid.PixelsPerMetre;
    return {static_cast<double>(grid.Width - s), static_cast<double>(p)};
}

double ProofSearchRadius(double sigmaPx)
{
    return std::max(4.0, 3 + 3 * (std::isfinite(sigmaPx) ? std::max(0.0, sigmaPx) : 0.0));
}

TOutputProof ProveOutput(const TBlackView& output, const TOutputGrid& grid, const TOutputProofRequest& request)
{
    TOutputProof proof;
    proof.SearchRadiusPx = ProofSearchRadius(request.SigmaPx);
    const double stepPx = request.StepM * grid.PixelsPerMetre;
    TCrossLocateRequest locate;
    // Grid X runs leftward on the output, grid Y downward.
    locate.DirectionU = {-1, 0};
    locate.DirectionV = {0, 1};
    locate.SearchRadius = proof.SearchRadiusPx;
    // Arms read as far as on the picture.
    locate.ArmReach = ArmReachPx(stepPx);
    // A node on the output's edge (the frame's, where the crop is the frame)
    // has its strokes cut lengthwise: the half stroke's centre is not the line's.
    const double margin = proof.SearchRadiusPx;
    for (const TRealPoint& node : request.Nodes) {
        TProofNode point;
        point.Grid = node;
        point.Expected = OutputPositionOf(grid, node);
        if (point.Expected.X >= margin && point.Expected.Y >= margin && point.Expected.X <= double(output.Width) - 1 - margin &&
            point.Expected.Y <= double(output.Height) - 1 - margin)
            proof.Points.push_back(point);
    }
    double sumSquares = 0;
    LocateNodesInParallel(
        proof.Points.size(), request.Threads,
        [&](std::size_t i) {
            TProofNode& point = proof.Points[i];
            TCrossLocateRequest at = locate;
            at.Predicted = point.Expected;
            const TCrossLocation found = LocateCross(output, at);
            if (found.Found) {
                point.Found = true;
                point.Output = found.Picture;
                point.OffPx = Distance(found.Picture, point.Expected);
            }
        },
        [&](std::size_t i) {
            const TProofNode& point = proof.Points[i];
            if (!point.Found)
                return;
            sumSquares += point.OffPx * point.OffPx;
            proof.MaxPx = std::max(proof.MaxPx, point.OffPx);
            ++proof.Found;
        });
    proof.Nodes = static_cast<int>(proof.Points.size());
    if (proof.Found > 0)
        proof.RmsPx = std::sqrt(sumSquares / proof.Found);
    return proof;
}

TOutputProof ProveOutput(const TOutputBitmap& output, const TOutputGrid& grid, const TOutputProofRequest& request)
{
    return ProveOutput(BlackViewOf(output), grid, request);
}

} // namespace mapotvar
