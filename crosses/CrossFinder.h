#pragma once

// All the grid's crosses of a sheet: every node (k * step, l * step) of the
// crop is predicted through a start placement, searched for (LocateCross;
// a few nodes spread over the sheet first, whose fit narrows the others'
// window to the paper's warp), judged by a robust affine over all found crosses and by its neighbours'
// residuals (the paper's distortion is smooth), and the nodes still missing
// are searched again with the sharper prediction.
//   Grid     the project's S-JTSK X and Y in metres;
//   Picture  picture pixels, the centre of pixel (c, r) at (c, r).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crosses/BlackView.h"
#include "geometry/Geom.h"

namespace mapotvar {

struct TCrossRequest {
    double StepM = 0;
    TMapotvar Start; // grid -> picture, may be rough
    double XOd = 0, XDo = 0, YOd = 0, YDo = 0;
    unsigned Threads = 0; // nodes located side by side; 0: one thread per core
};

enum class TCrossStatus { Used, Rejected };

struct TFoundCross {
    std::int64_t K = 0, L = 0;
    TRealPoint Grid;    // exactly the node (K * StepM, L * StepM)
    TRealPoint Picture;
    double Score = 0;
    char Shape = '+';   // '+', 'L' or 'T'
    TCrossStatus Status = TCrossStatus::Used;
    std::string Reason; // why it was rejected (Czech, for the user)
};

struct TCrossResult {
    std::vector<TFoundCross> Crosses; // by K, then L; a node may hold a rejected candidate beside its cross
    int Predicted = 0; // nodes inside the crop and the picture
    int Found = 0;     // candidates located
    int Used = 0;
    int Rejected = 0;
};

// More nodes than this in the crop: the step is wrong by orders of magnitude.
constexpr std::int64_t MaxCrossNodes = 100000;

// Throws EControlError with the text the user reads: the step gives no node
// in the crop or more than MaxCrossNodes, fewer than three crosses found, the
// start is no transform. progress(done, total) is asked after each node;
// returning false stops the search (EControlError).
TCrossResult FindCrosses(const TBlackView& picture, const TCrossRequest& request, std::function<bool(int, int)> progress = {});

// How far a cross's arms are read, in pixels, for a grid step of stepPx
// pixels: 5 mm of a 10 cm step (the longest printed arm), at least 12 pixels.
double ArmReachPx(double stepPx);

// The reasons a rejected candidate carries.
std::string FarFromFitReason(double absPx, double limitPx);
std::string NeighbourReason(double differencePx, double limitPx);

} // namespace mapotvar
