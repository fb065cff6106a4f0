// The proof on an output drawn by hand: crosses where the run's rule puts
// their nodes (grid X leftward, the centre of pixel (c, r) at (c, r)), one
// node missing, one moved, one on the output's top edge.
#include <gtest/gtest.h>

#include <cmath>

#include "crosses/OutputProof.h"
#include "tests/CrossDrawing.h"

namespace mapotvar {
namespace {

using testing::TCanvas;

TEST(OutputProof, MeasuresTheNodesInsideTheOutput)
{
    // 100 m steps at 4 px a metre: 4 x 3 inner nodes, 50 m (200 px) from the crop's edges.
    const TOutputGrid grid{740050, 1045050, 4, 1601};
    // Column W - s shows grid X = XOd + s / ppm.
    EXPECT_EQ(OutputPositionOf(grid, {740100, 1045100}).X, 1401);
    EXPECT_EQ(OutputPositionOf(grid, {740100, 1045100}).Y, 200);

    TCanvas output(grid.Width, 1200);
    TOutputProofRequest request;
    request.StepM = 100;
    const TRealPoint moved{3, -2};
    for (int k = 1; k <= 4; ++k)
        for (int l = 1; l <= 3; ++l) {
            const TRealPoint node{740000 + 100.0 * k, 1045000 + 100.0 * l};
            request.Nodes.push_back(node);
            TRealPoint at = OutputPositionOf(grid, node);
            if (k == 4 && l == 3)
                continue; // torn away
            if (k == 2 && l == 2)
                at = {at.X + moved.X, at.Y + moved.Y}; // the placement is off here
            output.Cross(at, 30, 3, 0);
        }
    // A node on the top edge, its horizontal stroke half cut away: not proved.
    const TRealPoint edge{740250, 1045050};
    request.Nodes.push_back(edge);
    output.Cross(OutputPositionOf(grid, edge), 30, 3, 0);

    const TOutputProof proof = ProveOutput(output.View(), grid, request);
    EXPECT_EQ(proof.Nodes, 12);
    EXPECT_EQ(proof.Found, 11);
    const double off = std::hypot(moved.X, moved.Y);
    EXPECT_NEAR(proof.MaxPx, off, 0.05);
    EXPECT_NEAR(proof.RmsPx, off / std::sqrt(11.0), 0.05);
}

} // namespace
} // namespace mapotvar
