#include <gtest/gtest.h>

#include <cmath>

#include "control/ControlErrors.h"
#include "crosses/CrossFinder.h"
#include "crosses/CrossMerge.h"
#include "tests/CrossSheet.h"

namespace mapotvar {
namespace {

using testing::TCanvas;
using testing::TCrossSheet;

TCrossRequest SheetRequest()
{
    return {TCrossSheet::Step, TCrossSheet::RoughStart(), TCrossSheet::XOd, TCrossSheet::XDo, TCrossSheet::YOd, TCrossSheet::YDo};
}

const TFoundCross* At(const TCrossResult& result, std::int64_t k, std::int64_t l, TCrossStatus status)
{
    for (const TFoundCross& cross : result.Crosses)
        if (cross.K == k && cross.L == l && cross.Status == status)
            return &cross;
    return nullptr;
}

TEST(CrossFinder, FindsEveryCrossFromARoughStart)
{
    TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
    TCrossSheet::Draw(canvas);
    int calls = 0;
    const TCrossResult result = FindCrosses(canvas.View(), SheetRequest(), [&](int done, int total) {
        ++calls;
        EXPECT_LE(done, total);
        return true;
    });
    EXPECT_EQ(result.Predicted, 35);
    EXPECT_EQ(result.Used, 35);
    EXPECT_EQ(result.Rejected, 0);
    EXPECT_GT(calls, 0);
    for (const TFoundCross& cross : result.Crosses) {
        EXPECT_EQ(cross.Grid.X, double(cross.K) * 100);
        EXPECT_EQ(cross.Grid.Y, double(cross.L) * 100);
        const TRealPoint truth = TCrossSheet::TruePicture(cross.Grid);
        EXPECT_LT(Distance(cross.Picture, truth), 0.2) << cross.K << " " << cross.L;
    }
}

// A cross drawn 40 px off its node (within the first search, far beyond the
// paper's distortion) is found and then rejected; the node's neighbours stay.
// A map line crossing a quarter step from another node does not take its
// place, and a word written over a node without a cross is no cross.
TEST(CrossFinder, RejectsAPlantedWrongOneAndIgnoresALookAlike)
{
    TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
    TCrossSheet::Draw(canvas, [](std::int64_t k, std::int64_t l) { return !(k == 7404 && l == 10453) && !(k == 7406 && l == 10454); });
    const TRealPoint text = TCrossSheet::TruePicture({740600, 1045400});
    for (int letter = 0; letter < 6; ++letter) {
        const double x = text.X - 30 + 11 * letter;
        canvas.Stroke({x, text.Y - 8}, {x, text.Y + 8}, 2);
        canvas.Stroke({x, text.Y - 8}, {x + 7, text.Y - 8 + 4 * (letter % 3)}, 2);
        canvas.Stroke({x, text.Y + 1}, {x + 6, text.Y + 8}, 2);
    }
    const TRealPoint wrong = TCrossSheet::TruePicture({740400, 1045300});
    canvas.Cross({wrong.X + 40, wrong.Y - 25}, TCrossSheet::Arm, TCrossSheet::StrokeWidth, 1.3);
    const TRealPoint node = TCrossSheet::TruePicture({740200, 1045200});
    canvas.Stroke({node.X - 300, node.Y + 100}, {node.X + 300, node.Y + 86}, 3);
    canvas.Stroke({node.X + 100, node.Y - 300}, {node.X + 114, node.Y + 300}, 3);

    const TCrossResult result = FindCrosses(canvas.View(), SheetRequest());
    const TFoundCross* planted = At(result, 7404, 10453, TCrossStatus::Rejected);
    ASSERT_NE(planted, nullptr);
    EXPECT_FALSE(planted->Reason.empty());
    EXPECT_EQ(At(result, 7404, 10453, TCrossStatus::Used), nullptr);
    EXPECT_EQ(At(result, 7406, 10454, TCrossStatus::Used), nullptr);
    EXPECT_EQ(result.Used, 33);
    const TFoundCross* beside = At(result, 7402, 10452, TCrossStatus::Used);
    ASSERT_NE(beside, nullptr);
    EXPECT_LT(Distance(beside->Picture, node), 0.2);
}

// Two wrong crosses side by side at the sheet's corner, each 6 px off the
// same way, make the good corner cross between them look the odd one while
// they stand; once they are rejected it agrees again and is taken back.
TEST(CrossFinder, TakesBackAGoodCrossRejectedBesideWrongOnes)
{
    const auto wrongAt = [](std::int64_t k, std::int64_t l) { return (k == 7402 && l == 10451) || (k == 7401 && l == 10452); };
    TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
    TCrossSheet::Draw(canvas, [&](std::int64_t k, std::int64_t l) { return !wrongAt(k, l); });
    for (const auto& [k, l] : {std::pair<std::int64_t, std::int64_t>{7402, 10451}, {7401, 10452}}) {
        const TRealPoint p = TCrossSheet::TruePicture({double(k) * 100, double(l) * 100});
        canvas.Cross({p.X + 8, p.Y + 1}, TCrossSheet::Arm, TCrossSheet::StrokeWidth, 1.3);
    }
    const TCrossResult result = FindCrosses(canvas.View(), SheetRequest());
    for (const TFoundCross& cross : result.Crosses)
        if (!wrongAt(cross.K, cross.L)) {
            EXPECT_EQ(cross.Status, TCrossStatus::Used) << cross.K << " " << cross.L << ": " << cross.Reason;
            EXPECT_TRUE(cross.Reason.empty());
        }
    EXPECT_EQ(result.Used, 33);
}

// A warp that bends (the residuals' slope changes from row to row): the
// crosses on the sheet's edge, whose neighbours all lie on one side, are not
// condemned for the slope their neighbours' mean would leave out.
TEST(CrossFinder, KeepsEdgeCrossesOfABendingSheet)
{
    const auto bent = [](std::int64_t l) {
        const double row = double(l - 10451);
        return 2.5 * row * row;
    };
    TCanvas canvas(TCrossSheet::Width, TCrossSheet::Height);
    for (std::int64_t k = 7401; k <= 7407; ++k)
        for (std::int64_t l = 10451; l <= 10455; ++l) {
            const TRealPoint p = TCrossSheet::TruePicture({double(k) * 100, double(l) * 100});
            canvas.Cross({p.X, p.Y + bent(l)}, TCrossSheet::Arm, TCrossSheet::StrokeWidth, 1.3);
        }
    const TCrossResult result = FindCrosses(canvas.View(), SheetRequest());
    EXPECT_EQ(result.Used, 35);
    for (const TFoundCross& cross : result.Crosses) {
        EXPECT_EQ(cross.Status, TCrossStatus::Used) << cross.K << " " << cross.L << ": " << cross.Reason;
        const TRealPoint truth = TCrossSheet::TruePicture(cross.Grid);
        EXPECT_LT(Distance(cross.Picture, {truth.X, truth.Y + bent(cross.L)}), 0.2) << cross.K << " " << cross.L;
    }
}

// A rough click carried to the sheet's far corner puts that node just
// beyond the picture's edge; the sharper fit brings it back in, and its cross is found.
TEST(CrossFinder, FindsTheCornerTheRoughStartPutOutside)
{
    // The turn puts the sheet's lowest node at C's.
    const TRealPoint corner = TCrossSheet::TruePicture({740100, 1045500});
    TCanvas canvas(TCrossSheet::Width, static_cast<std::int64_t>(corner.Y) + 35);
    TCrossSheet::Draw(canvas);
    const TRealPoint a{740100, 1045100}, b{740700, 1045100}, c{740100, 1045500};
    const TRealPoint pa = TCrossSheet::TruePicture(a), pb = TCrossSheet::TruePicture(b), pc = TCrossSheet::TruePicture(c);
    TCrossRequest request = SheetRequest();
    request.Start.Define(a, b, c, pa, pb, {pc.X, pc.Y + 40});
    ASSERT_GT(request.Start.Map({740100, 1045500}).Y, double(canvas.Height - 1));
    const TCrossResult result = FindCrosses(canvas.View(), request);
    EXPECT_EQ(result.Predicted, 35);
    EXPECT_EQ(result.Used, 35);
    const TFoundCross* found = At(result, 7401, 10455, TCrossStatus::Used);
    ASSERT_NE(found, nullptr);
    EXPECT_LT(Distance(found->Picture, corner), 0.2);
}

TEST(CrossFinder, BadInput)
{
    struct TCase {
        const char* Name;
        double Step;
        bool Blank;
        const char* Message;
    };
    const TCase cases[] = {
        {"no node in the crop", 1e7, false, "žádný uzel"},
        {"far too many nodes", 0.01, false, "nejvýš 100000"},
        {"a picture without crosses", 100, true, "aspoň tři"},
    };
    TCanvas drawn(TCrossSheet::Width, TCrossSheet::Height);
    TCrossSheet::Draw(drawn);
    const TCanvas blank(TCrossSheet::Width, TCrossSheet::Height);
    for (const TCase& c : cases) {
        TCrossRequest request = SheetRequest();
        request.StepM = c.Step;
        try {
            FindCrosses((c.Blank ? blank : drawn).View(), request);
            ADD_FAILURE() << c.Name;
        } catch (const EControlError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Name << ": " << error.what();
        }
    }
}

TEST(CrossMerge, CrossTakesOverTheClickOnItsNode)
{
    TControlPointSet set = ControlPointSetFromProject(
        {{TRealPoint{10, 10}, {500, 10}, {10, 400}}, {TRealPoint{740100, 1045100}, {740700, 1045100}, {740100, 1045500}}, {"", "", ""}});
    TCrossResult crosses;
    crosses.Crosses.push_back({7401, 10451, {740100, 1045100}, {11.2, 9.7}, 0.9, '+', TCrossStatus::Used, ""});
    crosses.Crosses.push_back({7407, 10451, {740700, 1045100}, {530, 12}, 0.5, '+', TCrossStatus::Rejected, "důvod"});
    MergeCrosses(set, crosses);
    ASSERT_EQ(set.Points.size(), 5u);
    EXPECT_FALSE(set.Points[0].Enabled);
    EXPECT_EQ(set.Points[0].Reason, ReplacedByCrossReason);
    EXPECT_TRUE(set.Points[1].Enabled); // the cross at B's node was rejected: B stays
    EXPECT_EQ(set.Points[3].Name, "K7401L10451");
    EXPECT_EQ(set.Points[3].Kind, TPointKind::Found);
    EXPECT_TRUE(set.Points[3].Enabled);
    EXPECT_FALSE(set.Points[4].Enabled);
    EXPECT_EQ(set.Points[4].Reason, "důvod");
}

} // namespace
} // namespace mapotvar
