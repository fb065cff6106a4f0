#include <gtest/gtest.h>

#include <filesystem>

#include "base/AtomicFile.h"
#include "project/PolygonFile.h"

using namespace mapotvar;

namespace {

TProjectState Read(const std::string& bytes, TPolygonStatus expected = TPolygonStatus::Loaded)
{
    TProjectState state;
    state.Points.resize(3); // rows left over from an earlier file must go
    state.Lines.resize(2);
    EXPECT_EQ(ReadPolygonBytes(bytes, state), expected);
    return state;
}

TEST(PolygonFile, HeaderMustBeExact)
{
    for (const char* bytes : {"# SOURADNICE \r\nx\r\nP1,1,2,3\r\n", "# souradnice\r\nx\r\nP1,1,2,3\r\n",
                              "x\r\n# SOURADNICE\r\nP1,1,2,3\r\n", ""}) {
        const TProjectState state = Read(bytes, TPolygonStatus::NotAPolygonFile);
        EXPECT_EQ(state.PointCount(), 0) << bytes;
        EXPECT_EQ(state.LineCount(), 0) << bytes;
    }
    // Lines ending at LF alone read as one line, but the status tells why.
    EXPECT_EQ(Read("# SOURADNICE\nx\nP1,1,2,3\n", TPolygonStatus::LineFeedsOnly).PointCount(), 0);
    EXPECT_EQ(Read("# SOURADNICE\r\nline 2 ignored").PointCount(), 0);
}

TEST(PolygonFile, PointLines)
{
    const struct {
        const char* line;
        bool kept;
        const char* name;
        double x, y;
    } cases[] = {
        {"P1,100.5,200.25,7", true, "P1", 100.5, 200.25},
        {"P1,100.5,200.25", true, "P1", 100.5, 0},   // Y needs its closing comma
        {"P1,100.5", true, "P1", 0, 0},
        {"P1", true, "", 0, 0},                       // no comma: no name
        {"", true, "", 0, 0},
        {" P1,1,2,", true, " P1", 1, 2},              // names are not trimmed
        {"Kostel sv. Jakuba nad,1,2,", true, "Kostel sv. Jakub", 1, 2},
        {"P2, -3.5e2 ,  4 ,x", true, "P2", -350, 4},  // blanks around a number are fine
        {"P3,12.5 x,4,", false, "", 0, 0},            // anything else drops the point
        {"P3,12,5,4,", true, "P3", 12, 5},
        {"P3,1e400,4,", false, "", 0, 0},             // never an infinity
        {"P3,4,,", true, "P3", 4, 0},
        {"P3,\t4,5,", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        const TProjectState state = Read(std::string("# SOURADNICE\r\n\r\n") + c.line + "\r\n#\r\n");
        ASSERT_EQ(state.PointCount(), c.kept ? 1 : 0) << c.line;
        if (!c.kept)
            continue;
        EXPECT_EQ(state.Points[0].Name.Text(), c.name) << c.line;
        EXPECT_EQ(state.Points[0].X, c.x) << c.line;
        EXPECT_EQ(state.Points[0].Y, c.y) << c.line;
    }
}

TEST(PolygonFile, LineRecordsFindTheirPointsByName)
{
    const TProjectState state = Read("# SOURADNICE\r\nheader\r\n"
                                     "P1,1,1,\r\nP2,2,2,\r\nP1,3,3,\r\nABCDEFGHIJKLMNOPQRST,4,4,\r\n p5,5,5,\r\n"
                                     "# lines\r\n"
                                     "P1  P2\r\n"                   // the later P1 wins; extra blanks trimmed
                                     " P2 P1\r\n"                   // a leading blank: empty from-name, "P2 P1" to
                                     "P2\r\n"                       // no blank: from empty, to the whole line
                                     "ABCDEFGHIJKLMNOP P2\r\n"      // the stored 16-character name
                                     "ABCDEFGHIJKLMNOPQRST P2\r\n"  // the 20 characters match nothing
                                     "p5 P2\r\n"                    // the point's name keeps its blank
                                     "p1 P2\r\n"                    // letter case matters
                                     "\r\n"                         // an empty record still counts
                                     "P2 P1");                      // last line without a line end
    ASSERT_EQ(state.PointCount(), 5);
    const std::vector<std::pair<int, int>> expected = {{3, 2}, {0, 0}, {0, 2}, {4, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 0}, {2, 3}};
    ASSERT_EQ(state.LineCount(), static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(state.Lines[k].FromIndex, expected[k].first) << k;
        EXPECT_EQ(state.Lines[k].ToIndex, expected[k].second) << k;
    }
    EXPECT_EQ(state.PointAt(0), nullptr);
    EXPECT_EQ(state.PointAt(6), nullptr);
}

TEST(PolygonFile, SectionsAndLimits)
{
    // No separator: every line after the header pair is a point, even the last without a line end.
    TProjectState state = Read("# SOURADNICE\r\n\r\nA,1,2,\r\nB,3,4,");
    EXPECT_EQ(state.PointCount(), 2);
    EXPECT_EQ(state.LineCount(), 0);
    // Code 26 ends the file.
    state = Read("# SOURADNICE\r\n\r\nA,1,2,\r\n\x1a" "B,3,4,\r\n");
    EXPECT_EQ(state.PointCount(), 1);
    // Far more than a thousand of each.
    std::string big = "# SOURADNICE\r\n\r\n";
    for (int k = 0; k < 5000; ++k)
        big += "P" + std::to_string(k) + "," + std::to_string(k) + ",0,\r\n";
    big += "#\r\n";
    for (int k = 1; k < 5000; ++k)
        big += "P" + std::to_string(k - 1) + " P" + std::to_string(k) + "\r\n";
    state = Read(big);
    EXPECT_EQ(state.PointCount(), 5000);
    EXPECT_EQ(state.LineCount(), 4999);
    EXPECT_EQ(state.Lines.back().ToIndex, 5000);
}

TEST(PolygonFile, LoadingFromDisk)
{
    TProjectState state;
    EXPECT_EQ(LoadPolygon(state), TPolygonStatus::NoFileNamed);
    state.PolygonFileName = "/nonexistent/x.pol";
    EXPECT_EQ(LoadPolygon(state), TPolygonStatus::CannotOpen);
    state.PolygonFileName = std::string(MAPOTVAR_SOURCE_DIR) + "/examples/sheet.pol";
    EXPECT_EQ(LoadPolygon(state), TPolygonStatus::Loaded);
    EXPECT_EQ(state.PointCount(), 9);
    EXPECT_EQ(state.LineCount(), 10);
}

} // namespace
