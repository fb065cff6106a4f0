/*
 * Builds and refits a sheet's control points for the batch run, then phrases them for --info and
 * as GeoJSON. PrepareSheetControl takes the project's set, adds the --points files, disables an
 * unset A, B or C, fits and flags. AddFoundCrosses can follow it, merging the crosses found on the
 * picture into that same set and fitting again. Both fit through RefitSheetControl, which
 * tolerates a failed fit only while crosses are still to come. Both then call FlagSheet, which
 * reads the new fit's mxy. ControlTable, CrossesLine and MeshGeoJson only read the result.
 */
#include "app/SheetControl.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/JsonText.h"
#include "base/Errors.h"
#include "control/ControlErrors.h"
#include "control/QgisPoints.h"
#include "control/RoundTripNumber.h"
#include "crosses/CrossMerge.h"
#include "crosses/CrossStart.h"
#include "geometry/FixedText.h"
#include "load/ProjectControl.h"

namespace mapotvar {

namespace {

bool IsQgisPointsFile(const std::string& name)
{
    // The extension is lower-cased byte by byte, so "list.POINTS" is also read as a QGIS file.
    // Each byte goes through unsigned char because std::tolower is undefined for negative char
    // values.
    std::string extension = std::filesystem::path(name).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".points";
}

void AddSidecarPoints(const std::string& fileName, TControlPointSet& set)
{
    // Points are appended in the file's order. The first whose name already exists in the set,
    // whether from the project or an earlier file, throws.
    const TControlSidecar sidecar = ReadSidecarFile(fileName);
    for (const TControlPoint& point : sidecar.Points) {
        if (set.IndexOf(point.Name) >= 0)
            throw EFormatError(fileName + ": bod " + point.Name + " už v projektu je; přejmenujte ho");
        set.Points.push_back(point);
    }
}

// A non-finite coordinate or residual prints as "-" instead of "nan" or "inf", so the table's
// columns keep one token each.
std::string Number(double value, int decimals) { return std::isfinite(value) ? FixedText(value, decimals) : "-"; }

// A, B or C at 0, 0 on the picture and the grid was never set: as a point it
// would pull every fit towards the grid's origin, a thousand kilometres away.
void DisableUnsetAbc(TControlPointSet& set)
{
    // Only an enabled A, B or C at exactly 0, 0 on both the picture and the grid is disabled. A
    // point at 0, 0 on only one of them is kept.
    for (TControlPoint& point : set.Points)
        if (point.Role != TAbcRole::None && point.Enabled && point.Picture == TRealPoint{0, 0} && point.Grid == TRealPoint{0, 0}) {
            point.Enabled = false;
            point.Reason = UnsetPointReason;
        }
}

} // namespace

// DisableUnsetAbc stores this text as the point's Reason, so it reaches both the report and the
// table.
const char* const UnsetPointReason = "nezadán (obrázek i S-JTSK 0, 0)";
// The crosses can start from the frame, but a three-point run has only A, B and C.
const char* const ThreeWithoutAbcText =
    "body A, B, C nedávají platnou transformaci a tříbodová transformace je jen z nich; s --crosses zadejte "
    "--transform piecewise nebo --transform affine (kříže se pak hledají od rámu listu)";

std::vector<TProjectInput> ControlInputs(const TControlRequest& request)
{
    std::vector<TProjectInput> inputs;
    // Each --points file becomes an input labelled "soubor bodů", in command-line order.
    for (const std::string& name : request.PointFiles)
        inputs.push_back({name, "soubor bodů"});
    return inputs;
}

namespace {

// The fit, the rejection and the mesh over the set as it stands, as the
// window makes them; mayLack: crosses are still to be found, so the points
// the fit needs may be missing yet.
void RefitSheetControl(TSheetControl& control, const TProjectState& state, const TControlRequest& request, bool mayLack)
{
    // The kind and the reject factor come from control itself, already resolved between the
    // command line and the project.
    const TControlSettings settings{control.Kind, control.RejectK};
    try {
        // Only the TFittedControl base is replaced. The batch fields (crosses, step, limit and
        // flag) survive the refit.
        static_cast<TFittedControl&>(control) =
            FitSheetControl(control.Set, settings, state, !request.ExportMesh.empty(), request.LeaveOneOut);
    } catch (const EControlError&) {
        // A failed fit is rethrown unless crosses are still to come. In that case the earlier
        // fit's leftovers are cleared, so no stale residuals or mesh are shown against a set that
        // changed.
        if (!mayLack)
            throw;
        control.Fit.reset();
        control.Mesh.reset();
        control.Rejected.clear();
        control.LeaveOneOut.clear();
    }
}

} // namespace

TSheetControl PrepareSheetControl(const TProjectState& state, const TControlRequest& request)
{
    TProjectControl project = LoadProjectControl(state);
    TSheetControl control;
    // The command line overrides the project: an explicit --transform wins, else the project's
    // kind.
    control.Kind = request.Transform.value_or(project.Settings.Transform);
    // An explicit --reject K wins; otherwise the project's setting is kept, which may itself be
    // empty.
    control.RejectK = request.RejectK ? request.RejectK : project.Settings.RejectK;
    control.CrossesStep = request.CrossesStep;
    control.MaxMxyM = request.MaxMxyM;
    control.Set = std::move(project.Set);
    for (const std::string& file : request.PointFiles) {
        // The extension alone picks the reader. The QGIS path goes through AddQgisPoints, while a
        // sidecar rejects duplicate names.
        if (IsQgisPointsFile(file))
            AddQgisPoints(ReadQgisPointsFile(file), control.Set);
        else
            AddSidecarPoints(file, control.Set);
    }
    // Unset points are disabled before the first fit, so they never pull it toward the grid's
    // origin.
    DisableUnsetAbc(control.Set);
    // With crosses to come, the points the fit needs may be on the picture yet.
    RefitSheetControl(control, state, request, request.CrossesStep.has_value());
    // The flag is judged on the fit just made. Without a fit and with a limit, it reports that mxy
    // cannot be determined.
    FlagSheet(control);
    return control;
}

void AddFoundCrosses(TSheetControl& control, const TProjectState& state, const TControlRequest& request,
                     const TBlackView& picture, unsigned threads)
{
    TMapotvar abc;
    // The start is taken from A, B and C in the same grid-to-picture direction TakeProject uses,
    // even when they are disabled.
    abc.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
    const TCrossStart start = ChooseCrossStart(abc, picture, state.XOd, state.XDo, state.YOd, state.YDo);
    control.CrossesStart = start.From;
    // request.CrossesStep is dereferenced unchecked, so this must be called only when --crosses
    // gave a step.
    TCrossRequest crossRequest{*request.CrossesStep, start.Placement, state.XOd, state.XDo, state.YOd, state.YDo};
    crossRequest.Threads = threads;
    control.Crosses = FindCrosses(picture, crossRequest);
    MergeCrosses(control.Set, *control.Crosses);
    // With crosses merged, mayLack is false: a set that still gives no transform of the asked kind
    // now throws.
    RefitSheetControl(control, state, request, false);
    FlagSheet(control);
}

void FlagSheet(TSheetControl& control)
{
    // The flag is cleared first, so a refit that passes does not keep the previous fit's flag.
    control.Flag.clear();
    if (!control.MaxMxyM)
        return;
    // No fit, or a fit without redundancy, leaves mxy empty, and the sheet is then flagged as
    // undeterminable.
    const std::optional<double> mxy = control.Fit ? control.Fit->Sheet.MxyM : std::nullopt;
    if (!mxy)
        control.Flag = "mxy nelze určit (body nemají nadbytečnost), mez --max-mxy " + RoundTripText(*control.MaxMxyM) + " m";
    else if (!(*mxy <= *control.MaxMxyM))
        control.Flag = "mxy " + FixedText(*mxy, 3) + " m je nad mezí --max-mxy " + RoundTripText(*control.MaxMxyM) + " m";
}

std::string CrossesLine(const TSheetControl& control)
{
    // Without --crosses the line is empty, so --info prints nothing for it.
    if (!control.CrossesStep)
        return {};
    std::string line = "Kříže (krok " + RoundTripText(*control.CrossesStep) + " m";
    // A failed search reports its problem instead of the counts and the start.
    if (!control.Crosses)
        return line + "): nenalezeny: " + control.CrossesProblem + "\n";
    const TCrossResult& c = *control.Crosses;
    return line + ", start " + control.CrossesStart + "): předpovězeno " + std::to_string(c.Predicted) + ", nalezeno " +
           std::to_string(c.Found) + ", použito " + std::to_string(c.Used) + ", vyřazeno " + std::to_string(c.Rejected) + "\n";
}


std::string ControlTable(const TSheetControl& control)
{
    std::ostringstream text;
    text << "Transformace:    " << TransformText(control.Kind);
    if (control.RejectK)
        text << ", vyřazení odlehlých bodů nad " << RoundTripText(*control.RejectK) << " × mxy";
    text << "\n";
    text << "Body (obrázek x y; S-JTSK X Y; oprava vx vy |v| v px, |v| v m; bez bodu; stav):\n";
    // One tab-separated row for each point of the set, in set order, so row k matches
    // Fit->Points[k] and LeaveOneOut[k].
    for (std::size_t k = 0; k < control.Set.Points.size(); ++k) {
        const TControlPoint& point = control.Set.Points[k];
        text << "  " << PointLabel(point) << "\t" << (point.Role != TAbcRole::None ? "project" : KindText(point.Kind)) << "\t"
             << Number(point.Picture.X, 3) << " " << Number(point.Picture.Y, 3) << "\t" << Number(point.Grid.X, 3) << " "
             << Number(point.Grid.Y, 3);
        if (control.Fit) {
            const TPointResidual& v = control.Fit->Points[k];
            text << "\t" << Number(v.VPx.X, 3) << " " << Number(v.VPx.Y, 3) << " " << Number(v.AbsPx, 3) << "\t"
                 << Number(v.AbsM, 3);
        } else {
            text << "\t-\t-";
        }
        // A "-" stands in both when leave-one-out was not asked for and when this point has no
        // distance.
        if (k < control.LeaveOneOut.size() && control.LeaveOneOut[k].DistancePx)
            text << "\t" << Number(*control.LeaveOneOut[k].DistancePx, 3);
        else
            text << "\t-";
        // A disabled point shows "vyřazen", followed by ": reason" only when a reason was
        // recorded.
        text << "\t" << (point.Enabled ? "použit" : "vyřazen" + (point.Reason.empty() ? std::string() : ": " + point.Reason));
        if (point.Score)
            text << " (skóre " << Number(*point.Score, 2) << ")";
        text << "\n";
    }
    // Without a fit, the point table is all there is; no figures follow.
    if (!control.Fit) {
        text << "Vyrovnání: body nedávají afinní transformaci\n";
        return text.str();
    }
    const TSheetFigures& f = control.Fit->Sheet;
    const auto optional = [](const std::optional<double>& value, int decimals) {
        return value ? FixedText(*value, decimals) : std::string("-");
    };
    text << "Vyrovnání (afinní, " << f.PointsUsed << " bodů, vyřazeno " << control.Rejected.size() << "):\n";
    text << "  mxy:             " << optional(f.MxyPx, 3) << " px, " << optional(f.MxyM, 3) << " m"
         << (f.MxyPx ? "" : " (tři body nemají nadbytečnost)") << "\n";
    text << "  mp:              " << optional(f.MpM, 3) << " m\n";
    text << "  největší |v|:    " << FixedText(f.MaxAbsPx, 3) << " px, " << FixedText(f.MaxAbsM, 3) << " m";
    // MaxIndex below 0 names no point, so the label is left off.
    if (f.MaxIndex >= 0)
        text << " (" << PointLabel(control.Set.Points[static_cast<std::size_t>(f.MaxIndex)]) << ")";
    text << "\n";
    text << "  měřítko:         " << FixedText(f.ScaleXM, 6) << " m/px v řádku, " << FixedText(f.ScaleYM, 6) << " m/px ve sloupci\n";
    text << "  zkosení:         " << FixedText(f.ShearDeg, 4) << "°\n";
    text << "  otočení:         " << FixedText(f.RotationDeg, 4) << "°\n";
    // HullShare is a fraction: 0.873 prints as "87.3 %".
    text << "  pokrytí ořezu:   " << FixedText(100 * f.HullShare, 1) << " %\n";
    if (!control.Flag.empty())
        text << "K PROHLÉDNUTÍ: " << control.Flag << "\n";
    if (control.Mesh)
        text << "Síť: " << control.Mesh->Mesh.Vertices.size() << " vrcholů, " << control.Mesh->Mesh.Triangles.size() << " trojúhelníků\n";
    return text.str();
}

std::string MeshGeoJson(const TControlMesh& mesh)
{
    // Indented output, for a file a user may open.
    TJsonText json(true);
    json.BeginObject().Field("type", "FeatureCollection");
    json.BeginObject("crs").Field("type", "name").BeginObject("properties").Field("name", "urn:ogc:def:crs:EPSG::5514").EndObject().EndObject();
    json.BeginArray("features");
    for (std::size_t t = 0; t < mesh.Triangles.size(); ++t) {
        const auto& triangle = mesh.Triangles[t];
        json.BeginObject().Field("type", "Feature");
        json.BeginObject("properties").Field("triangle", static_cast<std::int64_t>(t));
        json.Field("i", std::int64_t(triangle[0])).Field("j", std::int64_t(triangle[1])).Field("k", std::int64_t(triangle[2]));
        json.EndObject();
        json.BeginObject("geometry").Field("type", "Polygon").BeginArray("coordinates").BeginArray();
        // Corners 0 to 3 with corner % 3 revisit the first vertex, closing the ring as GeoJSON
        // polygons require: i, j, k, i.
        for (int corner = 0; corner <= 3; ++corner) {
            const TRealPoint grid = mesh.Vertices[static_cast<std::size_t>(triangle[static_cast<std::size_t>(corner % 3)])].Grid;
            // Grid coordinates are negated into EPSG:5514 order, (-X, -Y), and each position is
            // written on one line.
            json.BeginArray({}, true).Value(-grid.X).Value(-grid.Y).EndArray();
        }
        json.EndArray().EndArray().EndObject();
        json.EndObject();
    }
    json.EndArray().EndObject();
    // The trailing newline ends the file's last line.
    return json.Text() + "\n";
}

} // namespace mapotvar
