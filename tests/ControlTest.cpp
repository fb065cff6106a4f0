// The control point set: its files, the least-squares affine, its residuals
// and outlier rejection.

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "ControlFixture.h"
#include "control/AffineFit.h"
#include "control/ControlErrors.h"
#include "control/ControlSidecar.h"
#include "control/OutlierRejection.h"
#include "control/QgisPoints.h"
#include "control/Residuals.h"

using namespace mapotvar;
using namespace mapotvar::testing;

namespace {

// Five points covering every kind of field the files must carry: the project's three (the third
// disabled with a reason), a found point with a score and digits that don't end in binary, and a
// typed point whose name holds a semicolon.
TControlPointSet SmallSet()
{
    TProjectAbc abc;
    abc.Img = {TRealPoint{120, 80}, TRealPoint{4000.5, 95.25}, TRealPoint{130, 5100}};
    abc.Jtsk = {TRealPoint{741000, 1045000}, TRealPoint{740600, 1045000}, TRealPoint{741000, 1045500}};
    abc.Names = {"", "Trig 12", ""};
    TControlPointSet set = ControlPointSetFromProject(abc);
    set.Points[2].Enabled = false;
    // The same format OutlierReason produces, with non-ASCII characters, so the reason must
    // survive as UTF-8.
    set.Points[2].Reason = "odlehlý bod: |v| = 3.20 px > 3 × mxy = 2.10 px";
    TControlPoint found;
    found.Name = "Kříž 7";
    found.Kind = TPointKind::Found;
    // 2/3 has no exact double; to the bit in the sidecar, but adding and removing the QGIS half
    // pixel rounds it.
    found.Picture = {0.1, 2.0 / 3};
    // Nine decimals at 10^6 m use nearly all of a double's precision, so decimal writing must
    // round-trip.
    found.Grid = {740712.123456789, 1045321.000000001};
    found.Score = 0.875;
    set.Points.push_back(found);
    TControlPoint typed;
    typed.Name = "P;2";
    typed.Kind = TPointKind::Typed;
    // A subnormal-range value and a negative zero; 0.5 + 1e-300 is exactly 0.5 in the GDAL lines.
    typed.Picture = {1e-300, -0.0};
    typed.Grid = {740800.5, 1045100.25};
    set.Points.push_back(typed);
    return set;
}

// EXPECT_EQ alone treats -0.0 and 0.0 as equal; the sign bit check tells them apart.
void ExpectSameBits(double a, double b)
{
    EXPECT_EQ(std::signbit(a), std::signbit(b));
    EXPECT_EQ(a, b);
}

} // namespace

// Written and read back onto a project's own A, B and C: every double to the
// bit, the flags of A, B and C, the settings; writing again gives the same bytes.
TEST(ControlSidecar, RoundTripKeepsEveryBit)
{
    const TControlPointSet set = SmallSet();
    const TControlSettings settings{TTransformKind::Piecewise, 2.5};
    const std::string bytes = WriteSidecarBytes(settings, set);
    EXPECT_EQ(bytes.substr(0, bytes.find('\n')), "MAPOTVAR BODY 1");
    // The third project point is written as a "C" line of kind project, enabled 0, with its four
    // coordinate fields empty and the reason last.
    EXPECT_NE(bytes.find("\nC\tproject\t0\t\t\t\t\todlehlý bod"), std::string::npos) << bytes;

    TProjectAbc abc;
    for (int k = 0; k < 3; ++k)
        abc.Img[k] = set.Points[k].Picture, abc.Jtsk[k] = set.Points[k].Grid;
    abc.Names = {"", "Trig 12", ""};
    // A fresh set built from the same project values, so ApplySidecar must restore flags and
    // reasons onto the first three points and add the other two.
    TControlPointSet back = ControlPointSetFromProject(abc);
    const TControlSidecar sidecar = ReadSidecarBytes(bytes);
    EXPECT_EQ(sidecar.Settings, settings);
    ApplySidecar(sidecar, back);
    ASSERT_EQ(back.Points.size(), set.Points.size());
    for (std::size_t i = 0; i < set.Points.size(); ++i) {
        const TControlPoint &a = set.Points[i], &b = back.Points[i];
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Kind, b.Kind);
        EXPECT_EQ(a.Enabled, b.Enabled);
        EXPECT_EQ(a.Reason, b.Reason);
        EXPECT_EQ(a.Score, b.Score);
        EXPECT_EQ(a.Role, b.Role);
        for (auto [x, y] : {std::pair{a.Picture.X, b.Picture.X}, {a.Picture.Y, b.Picture.Y}, {a.Grid.X, b.Grid.X}, {a.Grid.Y, b.Grid.Y}})
            ExpectSameBits(x, y);
    }
    // Writing what was read gives the same bytes, so the writer has one form for a given set and
    // settings.
    EXPECT_EQ(WriteSidecarBytes(sidecar.Settings, back), bytes);
    // Only the extension of the last path part is replaced; dots in folders and earlier in the
    // name stay, and a name without one gets ".mvb" added.
    EXPECT_EQ(SidecarFileName("/data/sheets/M-33.v1.mvp"), "/data/sheets/M-33.v1.mvb");
    EXPECT_EQ(SidecarFileName("./x.y/sheet"), "./x.y/sheet.mvb");
}

TEST(ControlSidecar, ReaderErrorsNameTheLine)
{
    const std::string head = "MAPOTVAR BODY 1\ntransform\taffine\nreject\toff\n";
    const struct {
        std::string Bytes, Expected;
    } cases[] = {
        {"MAPOTVAR BODY 2\n", "řádek 1: chybí záhlaví"},
        {"", "řádek 1: soubor je prázdný"},
        {head + "P1\tfound\t1\t1\t2\t3\n", "řádek 4: bod má 6 polí"},
        {head + "P1\tfound\t1\t1\t2,5\t3\t4\t\n", "řádek 4: y \"2,5\" není číslo"},
        {head + "P1\tfound\t1\tnan\t2\t3\t4\t\n", "řádek 4: x \"nan\" není číslo"},
        {head + "P1\tseen\t1\t1\t2\t3\t4\t\n", "řádek 4: neznámý druh bodu \"seen\""},
        {head + "P1\tfound\tyes\t1\t2\t3\t4\t\n", "řádek 4: pole enabled"},
        {head + "\n# comment\nP1\tfound\t1\t1\t2\t3\t4\t\nP1\ttyped\t1\t1\t2\t3\t4\t\n", "řádek 7: jméno bodu \"P1\" je už použito"},
        {head + "A\tproject\t1\t1\t\t\t\t\n", "řádek 4: souřadnice bodu A jsou v projektu"},
        {head + "D\tproject\t1\t\t\t\t\t\n", "řádek 4: druh project mají jen body A, B a C"},
        {"MAPOTVAR BODY 1\ntransform\tbent\n", "řádek 2: neznámá transformace \"bent\""},
        {"MAPOTVAR BODY 1\nreject\t-1\n", "řádek 2: vyřazování \"-1\""},
        {"MAPOTVAR BODY 1\ntransform\taffine\n", "chybí řádek \"reject\""},
    };
    // Each input must throw EFormatError with the expected text in its message; reaching
    // ADD_FAILURE means it was accepted.
    for (const auto& c : cases) {
        try {
            ReadSidecarBytes(c.Bytes);
            ADD_FAILURE() << "accepted: " << c.Bytes;
        } catch (const EFormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Expected), std::string::npos) << error.what();
        }
    }
    // Windows line ends and a byte order mark are an editor's, not errors.
    const TControlSidecar ok = ReadSidecarBytes("\xEF\xBB\xBFMAPOTVAR BODY 1\r\ntransform\tthree\r\nreject\t3\r\nQ\ttyped\t0\t1\t+2\t3e2\t4\tx\r\n");
    ASSERT_EQ(ok.Points.size(), 1u);
    EXPECT_EQ(ok.Points[0].Grid.X, 300);
    EXPECT_EQ(ok.Settings.RejectK, 3.0);
    // The fields are tab-separated, so a tab in a name would split it into an extra field; the
    // writer throws instead.
    EXPECT_THROW(WriteSidecarBytes({}, [] { TControlPointSet s = SmallSet(); s.Points[3].Name = "a\tb"; return s; }()), EFormatError);
}

// QGIS's conventions both ways: mapX,mapY = -X,-Y, source = (c + 0.5, -(r + 0.5)).
TEST(QgisPointsFile, RoundTripAndConventions)
{
    TControlPointSet set = SmallSet();
    // Only the first point has a residual, (0.5, -0.25).
    const std::vector<TRealPoint> residuals = {{0.5, -0.25}, {}, {}, {}, {}};
    const std::string bytes = WriteQgisPointsBytes(set, residuals);
    // For A: map = (-741000, -1045000), source = (120 + 0.5, -(80 + 0.5)), dY flips sign to 0.25,
    // and the residual is sqrt(0.25 + 0.0625) = 0.5590169943749475.
    EXPECT_NE(bytes.find("\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n-741000,-1045000,120.5,-80.5,1,0.5,0.25,0.5590169943749475\n"),
              std::string::npos)
        << bytes;
    const std::vector<TControlPoint> back = ReadQgisPointsBytes(bytes);
    ASSERT_EQ(back.size(), set.Points.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        // Names aren't kept: the points come back numbered Q1, Q2 and on.
        EXPECT_EQ(back[i].Name, "Q" + std::to_string(i + 1));
        EXPECT_EQ(back[i].Grid, set.Points[i].Grid);
        EXPECT_EQ(back[i].Enabled, set.Points[i].Enabled);
        // Adding and taking off the half pixel rounds for positions like 2/3; exact for the others.
        EXPECT_NEAR(back[i].Picture.X, set.Points[i].Picture.X, 1e-12);
        EXPECT_NEAR(back[i].Picture.Y, set.Points[i].Picture.Y, 1e-12);
    }
    // B's picture (4000.5, 95.25) is dyadic, so the half-pixel shift and back is exact.
    EXPECT_EQ(back[1].Picture, set.Points[1].Picture);

    // The short CRS form, QGIS 2's pixelX/pixelY header, no enable column.
    const auto old = ReadQgisPointsBytes("#CRS: EPSG:5514\nmapX,mapY,pixelX,pixelY\n-740000.5,-1045000,10.5,-20.5\n");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].Grid, (TRealPoint{740000.5, 1045000}));
    // The half pixel comes off the same way: (10.5 - 0.5, 20.5 - 0.5) = (10, 20).
    EXPECT_EQ(old[0].Picture, (TRealPoint{10, 20}));

    // Four lines for five points: the disabled C is left out. Each line holds the pixel plus 0.5
    // and the negated grid, e.g. 2/3 + 0.5 = 1.1666666666666665.
    EXPECT_EQ(WriteGdalGcpBytes(set), "-gcp 120.5 80.5 -741000 -1045000\n-gcp 4001 95.75 -740600 -1045000\n"
                                      "-gcp 0.6 1.1666666666666665 -740712.123456789 -1045321.000000001\n"
                                      "-gcp 0.5 0.5 -740800.5 -1045100.25\n");
}

// The bad inputs a user can give, each with a message that names what is wrong.
TEST(ControlErrors, TableOfBadInputs)
{
    // Disables every lattice point, then enables only the given indices; 0 and 1 are A and B, and
    // 3, 4 and 7 are K10, K20 and K11, because the three corners come first and then the lattice
    // in row order skipping them.
    const auto withEnabled = [](std::initializer_list<int> enabled) {
        TControlPointSet set = LatticeSheet();
        for (auto& p : set.Points)
            p.Enabled = false;
        for (int i : enabled)
            set.Points[i].Enabled = true;
        return set;
    };
    const struct {
        const char* What;
        std::function<void()> Run;
        std::string Expected;
    } cases[] = {
        {"two points", [&] { FitAffine(withEnabled({0, 1})); }, "aspoň tři zapnuté body, zapnuté jsou jen A, B"},
        {"none", [&] { FitAffine(withEnabled({})); }, "zapnuté jsou žádné"},
        {"one line", [&] { FitAffine(withEnabled({0, 3, 4, 1})); }, "Všechny zapnuté body (A, B, K10, K20) leží v síti na jedné přímce"},
        {"same grid position",
         [&] {
             TControlPointSet set = LatticeSheet();
             // Moves K11 onto C's grid position (741000, 1045600).
             set.Points[7].Grid = set.Points[2].Grid;
             FitAffine(set);
         },
         "Body C a K11 mají stejnou polohu v síti"},
        {"unparsable .points line", [] { ReadQgisPointsBytes("#CRS: EPSG:5514\nmapX,mapY,sourceX,sourceY\n1,2,3,4\n1,2,x,4\n"); },
         "Soubor .points, řádek 4: \"x\" není číslo"},
        {"short .points line", [] { ReadQgisPointsBytes("#CRS: EPSG:5514\nmapX,mapY,sourceX,sourceY\n1,2,3\n"); }, "řádek 3: řádek má jen 3 sloupců"},
        {"other CRS as EPSG", [] { ReadQgisPointsBytes("#CRS: EPSG:3857\nmapX,mapY,sourceX,sourceY\n"); }, "řádek 1: body jsou v souřadnicovém systému EPSG:3857"},
        {"other CRS as WKT",
         [] {
             ReadQgisPointsBytes(R"(#CRS: GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],ID["EPSG",4326]])"
                                 "\nmapX,mapY,sourceX,sourceY\n");
         },
         "systému WGS 84 (EPSG:4326), ne v S-JTSK"},
        {"no CRS", [] { ReadQgisPointsBytes("mapX,mapY,sourceX,sourceY\n1,2,3,4\n"); }, "řádek 1: chybí řádek #CRS:"},
    };
    // Every error case must derive from EMapotvarError, otherwise the exception escapes this catch
    // and the test fails.
    for (const auto& c : cases) {
        try {
            c.Run();
            ADD_FAILURE() << c.What << ": accepted";
        } catch (const EMapotvarError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Expected), std::string::npos) << c.What << ": " << error.what();
        }
    }
}

// Four corners of a 2 m square, picture = (101 + 2dX, 200 + 3dY) around the
// centre, one corner's x off by 4 px. The corners are an orthogonal design,
// so by hand: the fit takes a quarter of the error into each coefficient
// (x = 101 + 3 dX + 1 dY, y exact), and v = fitted - measured is -1 at the
// wrong corner and its opposite, +1 at the other two; mxy = sqrt(4 / 2).
TEST(AffineFit, HandCheckedSquare)
{
    // The centre's fractions are dyadic, so the corners' grid values are exact.
    const TRealPoint centre{740000.5, 1045000.25};
    TProjectAbc abc;
    const TRealPoint d[4] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int k = 0; k < 3; ++k)
        abc.Jtsk[k] = {centre.X + d[k].X, centre.Y + d[k].Y}, abc.Img[k] = {100 + 2 * d[k].X, 200 + 3 * d[k].Y};
    TControlPointSet set = ControlPointSetFromProject(abc);
    set.Points[0].Picture.X += 4;
    TControlPoint fourth;
    fourth.Name = "D";
    fourth.Grid = {centre.X - 1, centre.Y - 1};
    fourth.Picture = {98, 197};
    set.Points.push_back(fourth);

    // The crop is {XOd, XDo, YOd, YDo}: a 4 m square around the centre.
    const TAffineResiduals r = AffineResiduals(set, {centre.X - 2, centre.X + 2, centre.Y - 2, centre.Y + 2});
    const TMapotvar& t = r.Fit.Transform;
    EXPECT_NEAR(t.XX, 3, 1e-15);
    EXPECT_NEAR(t.XY, 1, 1e-15);
    EXPECT_NEAR(t.YX, 0, 1e-15);
    EXPECT_NEAR(t.YY, 3.0, 1e-15);
    const TRealPoint c = t.Map(centre);
    EXPECT_NEAR(c.X, 101, 1e-9);
    EXPECT_NEAR(c.Y, 200, 1e-9);
    const double vx[4] = {-1, 1, 1, -1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.Points[k].VPx.X, vx[k], 1e-9) << k;
        EXPECT_NEAR(r.Points[k].VPx.Y, 0, 1e-9) << k;
        EXPECT_NEAR(r.Points[k].AbsM, 1.0 / 3, 1e-9) << k; // inverse of [3 1; 0 3] takes (1, 0) to (1/3, 0)
    }
    const TSheetFigures& s = r.Sheet;
    EXPECT_EQ(s.PointsUsed, 4);
    // Four points give 8 observations minus 6 unknowns, so mxy = sqrt(4 × 1² / 2) = sqrt(2); MpPx
    // is sqrt(2) times that, 2.
    EXPECT_NEAR(*s.MxyPx, std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(*s.MpPx, 2, 1e-9);
    EXPECT_NEAR(*s.MxyM, std::sqrt(2.0) / 3, 1e-9);
    EXPECT_NEAR(s.MaxAbsPx, 1, 1e-9);
    // The columns of the inverse [3 -1; 0 3] / 9 have lengths 3/9 = 1/3 and sqrt(1 + 9)/9 =
    // sqrt(10)/9 m per pixel.
    EXPECT_NEAR(s.ScaleXM, 1.0 / 3, 1e-12);
    EXPECT_NEAR(s.ScaleYM, std::sqrt(10.0) / 9, 1e-12);
    EXPECT_NEAR(s.HullShare, 0.25, 1e-12); // a 2 m square in a 4 m crop

    // Three points: an exact fit, no redundancy, no mxy.
    set.Points[3].Enabled = false;
    // With D off the three points fit exactly, so D's residual is A's 4 px error, which the exact
    // fit carries into D.
    const TAffineResiduals three = AffineResiduals(set, {});
    EXPECT_FALSE(three.Sheet.MxyPx);
    EXPECT_EQ(three.Sheet.PointsUsed, 3);
    EXPECT_NEAR(three.Points[3].AbsPx, 4, 1e-9) << "a disabled point still gets its residual";
}

// The 35-point sheet against an independent solution: the normal equations
// uncentred but in exact-enough form (about the first point, by Cramer's rule
// in long double), compared on the fitted picture positions.
TEST(AffineFit, AgreesWithAnIndependentSolution)
{
    const TControlPointSet set = LatticeSheet();
    const TAffineResiduals r = AffineResiduals(set, LatticeCrop());
    using E = long double;
    const TRealPoint o = set.Points[0].Grid;
    // Grid offsets from the first point keep the sums small; s is the normal matrix and bx, by its
    // right-hand sides.
    E s[3][3] = {}, bx[3] = {}, by[3] = {};
    for (const auto& p : set.Points) {
        const E row[3] = {E(p.Grid.X) - o.X, E(p.Grid.Y) - o.Y, 1};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                s[i][j] += row[i] * row[j];
            bx[i] += row[i] * p.Picture.X, by[i] += row[i] * p.Picture.Y;
        }
    }
    const auto det3 = [](const E m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const auto cramer = [&](const E b[3]) {
        std::array<E, 3> x;
        for (int k = 0; k < 3; ++k) {
            E m[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[i][j] = j == k ? b[i] : s[i][j];
            // Cramer's rule: each unknown is the determinant with its column replaced by b, over
            // det(s).
            x[k] = det3(m) / det3(s);
        }
        return x;
    };
    const auto cx = cramer(bx), cy = cramer(by);
    double sum = 0;
    for (std::size_t i = 0; i < set.Points.size(); ++i) {
        const TRealPoint g = set.Points[i].Grid;
        const TRealPoint mine = r.Fit.Transform.Map(g);
        EXPECT_NEAR(mine.X, double(cx[0] * (E(g.X) - o.X) + cx[1] * (E(g.Y) - o.Y) + cx[2]), 1e-9);
        EXPECT_NEAR(mine.Y, double(cy[0] * (E(g.X) - o.X) + cy[1] * (E(g.Y) - o.Y) + cy[2]), 1e-9);
        sum += r.Points[i].AbsPx * r.Points[i].AbsPx;
    }
    // 35 points give 70 observations, less 6 unknowns.
    EXPECT_NEAR(*r.Sheet.MxyPx, std::sqrt(sum / (2 * 35 - 6)), 1e-12);
    EXPECT_EQ(r.Sheet.PointsUsed, 35);
    // An upright sheet at 10 px/m with a small warp: 0.1 m a pixel, nearly no turn or shear.
    EXPECT_NEAR(r.Sheet.ScaleXM, 0.1, 0.002);
    EXPECT_NEAR(r.Sheet.ScaleYM, 0.1, 0.002);
    EXPECT_NEAR(r.Sheet.RotationDeg, 0, 0.5);
    EXPECT_NEAR(r.Sheet.ShearDeg, 0, 0.5);
    // The lattice's hull, 400 by 600 m, over the 440.06 by 640 m crop.
    EXPECT_NEAR(r.Sheet.HullShare, 400.0 * 600 / (440.06 * 640), 1e-9);
}

// A planted wrong point is dropped and carries its reason; the good ones stay;
// a limit nobody exceeds drops nothing.
TEST(OutlierRejection, DropsThePlantedPointOnly)
{
    TControlPointSet set = LatticeSheet([](TRealPoint g) {
        const TRealPoint p = UndistortedPicture(g);
        // a small deterministic scatter, like clicks: up to 0.3 px
        return TRealPoint{p.X + 0.3 * std::sin(g.X * 0.37 + g.Y * 0.11), p.Y + 0.3 * std::cos(g.X * 0.23 - g.Y * 0.19)};
    });
    TControlPointSet untouched = set;
    // A copy, since RejectOutliers changes the set it is given (the planted point gets Enabled
    // false below); at 3 × mxy the 0.3 px scatter exceeds nothing.
    EXPECT_TRUE(RejectOutliers(untouched, 3, LatticeCrop()).Rejected.empty());

    const int planted = set.IndexOf("K23");
    // 6 px is twenty times the largest scatter.
    set.Points[planted].Picture.X += 6;
    const TRejection r = RejectOutliers(set, 3, LatticeCrop());
    ASSERT_EQ(r.Rejected, std::vector<int>{planted});
    EXPECT_FALSE(set.Points[planted].Enabled);
    EXPECT_EQ(set.Points[planted].Reason.rfind("odlehlý bod: |v| = ", 0), 0u) << set.Points[planted].Reason;
    EXPECT_NE(set.Points[planted].Reason.find(" px > 3 × mxy = "), std::string::npos);
    EXPECT_EQ(r.Final.Sheet.PointsUsed, 34);
    EXPECT_LT(*r.Final.Sheet.MxyPx, 0.4);
    // The limit is 3 × 1.05 = 3.15 px, both values written with two decimals.
    EXPECT_EQ(OutlierReason(3.2, 3, 1.05), "odlehlý bod: |v| = 3.20 px > 3 × mxy = 3.15 px");
}
