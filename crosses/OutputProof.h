#pragma once

// The proof on the output: the grid's crosses found again on the sampled
// output bitmap, where the run's own rule puts every node, before the
// annotations are burned in (the labelled cross grid would sit exactly on the
// nodes and prove nothing).
//   Output  output pixels, the centre of pixel (c, r) at (c, r); column c
//           shows grid X = XOd + (W - c) / PixelsPerMetre and row r grid
//           Y = YOd + r / PixelsPerMetre, so grid X grows leftward.

#include <cstdint>
#include <vector>

#include "crosses/BlackView.h"
#include "geometry/Geom.h"

namespace mapotvar {

class TOutputBitmap;

// What places the output on the grid.
struct TOutputGrid {
    double XOd = 0, YOd = 0;
    std::int32_t PixelsPerMetre = 0;
    std::int32_t Width = 0; // W: the output's columns
};

// The output position where the run samples the grid point.
TRealPoint OutputPositionOf(const TOutputGrid& grid, TRealPoint gridPoint);

struct TOutputProofRequest {
    std::vector<TRealPoint> Nodes; // grid positions of the crosses to find again
    double StepM = 0;              // the grid step: how long the arms are read
    double SigmaPx = 0;            // the fit's sigma in output pixels: how far a cross may stray
    unsigned Threads = 0;          // nodes located side by side; 0: one thread per core
};

struct TProofNode {
    TRealPoint Grid, Expected; // Expected: OutputPositionOf(Grid)
    bool Found = false;
    TRealPoint Output;         // where it was found
    double OffPx = 0;          // |Output - Expected|
};

struct TOutputProof {
    int Nodes = 0;  // inside the output, at least the search radius from its edges
    int Found = 0;
    double RmsPx = 0, MaxPx = 0; // over the found ones
    double SearchRadiusPx = 0;
    std::vector<TProofNode> Points; // the nodes proved, in the request's order
};

// The search reaches max(4, 3 + 3 sigma) output pixels from each node: a
// cross farther away is missing, and the count shows it.
double ProofSearchRadius(double sigmaPx);

TOutputProof ProveOutput(const TBlackView& output, const TOutputGrid& grid, const TOutputProofRequest& request);
TOutputProof ProveOutput(const TOutputBitmap& output, const TOutputGrid& grid, const TOutputProofRequest& request);

} // namespace mapotvar
