#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "crosses/CrossConsensus.h"

namespace mapotvar {
namespace {

// A 100 m grid at 20 px a metre, X growing leftward and Y downward, turned a little.
TRealPoint TruePicture(std::int64_t k, std::int64_t l)
{
    const double dx = double(k) * 100 - 740000, dy = double(l) * 100 - 1045000;
    return {9000 - 19.98 * dx - 0.35 * dy, 100 - 0.35 * dx + 20.03 * dy};
}

TConsensusRequest Request(double skew = 0)
{
    // What a rough start expects: the step vectors a few per cent off.
    return {40, {-1998 * 1.03, -35 + skew}, {-35 - skew, 2003 * 0.97}, 100};
}

TFoundCross Cross(std::int64_t k, std::int64_t l, TRealPoint off = {0, 0})
{
    TFoundCross cross;
    cross.K = k, cross.L = l;
    cross.Grid = {double(k) * 100, double(l) * 100};
    const TRealPoint truth = TruePicture(k, l);
    cross.Picture = {truth.X + off.X, truth.Y + off.Y};
    return cross;
}

std::string Statuses(const std::vector<TFoundCross>& crosses)
{
    std::string text;
    for (const TFoundCross& cross : crosses)
        text += cross.Status == TCrossStatus::Used ? 'u' : 'r';
    return text;
}

// Where a bad start put the windows on look-alikes, the wrong crosses can be
// nearly as many as the right ones; the affine most of them agree on, of a
// plausible shape, decides, and only the wrong ones go.
TEST(CrossConsensus, KeepsTheCrossesOneAffineAgreesOn)
{
    struct TCase {
        const char* Name;
        std::vector<TFoundCross> Crosses;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"five right, four look-alikes 300-400 px off",
         {Cross(7400, 10450), Cross(7401, 10450, {310, -120}), Cross(7402, 10450), Cross(7400, 10451, {-280, 300}), Cross(7401, 10451),
          Cross(7402, 10451, {150, 360}), Cross(7400, 10452), Cross(7401, 10452, {-400, 20}), Cross(7402, 10452)},
         "ururururu"},
        // Three right, two wrong: each three agree with their own affine only;
        // the shape nearer the expected one wins.
        {"three right, two wrong", {Cross(7400, 10451, {400, 120}), Cross(7401, 10451), Cross(7401, 10452), Cross(7402, 10451), Cross(7402, 10452, {-286, -298})},
         "ruuur"},
        {"all right, a warp of a few px kept", {Cross(7400, 10450, {3, -2}), Cross(7401, 10450), Cross(7400, 10451, {-4, 1}), Cross(7401, 10451, {2, 5}), Cross(7402, 10451)}, "uuuuu"},
        {"three used: nothing to judge by", {Cross(7400, 10450), Cross(7401, 10450, {300, 0}), Cross(7400, 10451)}, "uuu"},
    };
    for (TCase c : cases) {
        RejectOutsideConsensus(c.Crosses, Request());
        EXPECT_EQ(Statuses(c.Crosses), c.Expected) << c.Name;
        for (const TFoundCross& cross : c.Crosses)
            EXPECT_EQ(cross.Status == TCrossStatus::Rejected, !cross.Reason.empty()) << c.Name;
    }
}

// An affine far from the expected shape is no candidate, however many it places.
TEST(CrossConsensus, LeavesAllAloneWhenNoAffineHasAPlausibleShape)
{
    std::vector<TFoundCross> crosses = {Cross(7400, 10450), Cross(7401, 10450, {300, 0}), Cross(7400, 10451), Cross(7401, 10451),
                                        Cross(7402, 10451)};
    RejectOutsideConsensus(crosses, Request(900));
    EXPECT_EQ(Statuses(crosses), "uuuuu");
}

} // namespace
} // namespace mapotvar
