/*
 * Turns a TRunRecord into the batch report's JSON and into the Czech plausibility text for --info.
 * TakeProject fills the settings part from a project just read, deriving both affine transforms
 * from the A, B and C pairs. ReportJson then writes every field in a fixed order through one
 * TJsonText. It hands the control points, the fit figures and the crosses to helpers in the
 * unnamed namespace. These fall back to the three project points, or to nulls, when the record
 * holds no TSheetControl or no fit.
 */
#include "app/RunReport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/JsonText.h"
#include "base/Cp1250.h"
#include "geometry/FixedText.h"
#include "project/ProjectState.h"

namespace mapotvar {

void TRunRecord::TakeProject(const TProjectState& state)
{
    // ReportJson writes the picture, the points, the transforms and the crop only once this is
    // true, so it must be set whenever the fields below are filled.
    ProjectRead = true;
    PictureFile = state.PictureFileName;
    Picture[0] = state.ImgA, Picture[1] = state.ImgB, Picture[2] = state.ImgC;
    Grid[0] = state.JtskA, Grid[1] = state.JtskB, Grid[2] = state.JtskC;
    // The project keeps names in code page 1250; converting them here keeps every string the
    // report writes as UTF-8 text rather than hex.
    Names[0] = Cp1250ToUtf8(state.NameA.Text()), Names[1] = Cp1250ToUtf8(state.NameB.Text()),
    Names[2] = Cp1250ToUtf8(state.NameC.Text());
    // The grid points come first, then the picture points, giving grid to picture; the next line
    // swaps the two triples for the inverse. Either one may end up not Valid, and Transform below
    // then writes null.
    GridToPicture.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
    PictureToGrid.Define(state.ImgA, state.ImgB, state.ImgC, state.JtskA, state.JtskB, state.JtskC);
    XOd = state.XOd, XDo = state.XDo, YOd = state.YOd, YDo = state.YDo;
    PixelsPerMetre = state.PixelsPerMetre;
}

namespace {

void Transform(TJsonText& json, const char* key, const TMapotvar& t)
{
    // An invalid transform still writes its key, as null, so a reader finds the same keys whether
    // or not A, B and C gave a transform.
    if (!t.Valid) {
        json.Null(key);
        return;
    }
    json.BeginObject(key)
        .Field("xx", t.XX).Field("xy", t.XY).Field("x0", t.X0)
        .Field("yx", t.YX).Field("yy", t.YY).Field("y0", t.Y0)
        .EndObject();
}

void Point(TJsonText& json, const char* key, TRealPoint point)
{
    // A point is a two-number array [x, y], kept on one line even in indented output.
    json.BeginArray(key, true).Value(point.X).Value(point.Y).EndArray();
}

void Optional(TJsonText& json, const char* key, const std::optional<double>& value)
{
    // An absent value writes null rather than leaving the key out, which keeps the key set stable
    // across sheets.
    if (value)
        json.Field(key, *value);
    else
        json.Null(key);
}

// Every point of the set: A, B and C first as the project holds them, then the rest.
void ControlPoints(TJsonText& json, const TSheetControl& control)
{
    json.BeginArray("control_points");
    for (std::size_t k = 0; k < control.Set.Points.size(); ++k) {
        const TControlPoint& p = control.Set.Points[k];
        // A, B and C are labelled by their role's text; every other point by its own name.
        json.BeginObject().Field("point", p.Role != TAbcRole::None ? RoleText(p.Role) : p.Name.c_str());
        // The name is written empty when it only repeats the role's text, so a point named the
        // same as its role carries no duplicate.
        json.Field("name", p.Role != TAbcRole::None && p.Name == RoleText(p.Role) ? std::string() : p.Name);
        json.Field("kind", p.Role != TAbcRole::None ? "project" : KindText(p.Kind));
        json.Field("enabled", p.Enabled);
        // Only found points that are not A, B or C get a score and a used/rejected status. Any
        // other disabled point still states its reason.
        if (p.Kind == TPointKind::Found && p.Role == TAbcRole::None) {
            Optional(json, "score", p.Score);
            json.Field("status", p.Enabled ? "used" : "rejected");
            json.Field("reason", p.Reason);
        } else if (!p.Enabled) {
            json.Field("reason", p.Reason);
        }
        Point(json, "picture", p.Picture);
        Point(json, "grid", p.Grid);
        if (control.Fit) {
            // Fit->Points is read at the same index k as Set.Points, so the fit's residuals must
            // follow the set's order.
            const TPointResidual& v = control.Fit->Points[k];
            Point(json, "residual_px", v.VPx);
            json.Field("residual_abs_px", v.AbsPx).Field("residual_abs_m", v.AbsM);
        } else {
            json.Null("residual_px");
        }
        // LeaveOneOut can be empty (it is made only on request) or shorter than the set; points
        // past its end get neither key.
        if (k < control.LeaveOneOut.size()) {
            Optional(json, "leave_one_out_px", control.LeaveOneOut[k].DistancePx);
            if (!control.LeaveOneOut[k].Problem.empty())
                json.Field("leave_one_out_problem", control.LeaveOneOut[k].Problem);
        }
        json.EndObject();
    }
    json.EndArray();
}

void TransformFigures(TJsonText& json, const TSheetControl& control)
{
    // The transform kind and the reject factor are written even when no fit exists.
    json.BeginObject("transform").Field("kind", TransformText(control.Kind));
    Optional(json, "reject_k", control.RejectK);
    if (control.Fit) {
        const TSheetFigures& f = control.Fit->Sheet;
        Optional(json, "mxy_px", f.MxyPx);
        Optional(json, "mxy_m", f.MxyM);
        Optional(json, "mp_m", f.MpM);
        json.Field("max_residual_px", f.MaxAbsPx).Field("max_residual_m", f.MaxAbsM);
        json.Field("points_used", f.PointsUsed);
        json.Field("points_rejected", static_cast<std::int64_t>(control.Rejected.size()));
        json.BeginArray("rejected");
        // Rejected holds indexes into Set.Points; each is written as that point's label, not as a
        // number.
        for (const int k : control.Rejected)
            json.Field({}, PointLabel(control.Set.Points[static_cast<std::size_t>(k)]));
        json.EndArray();
        json.Field("scale_x_m", f.ScaleXM).Field("scale_y_m", f.ScaleYM);
        json.Field("shear_degrees", f.ShearDeg).Field("rotation_degrees", f.RotationDeg);
        json.Field("hull_share", f.HullShare);
        Transform(json, "least_squares_grid_to_picture", control.Fit->Fit.Transform);
    } else {
        // Without a fit there are no residual figures. points_used then counts the enabled points
        // and points_rejected is 0, since nothing was rejected.
        json.Null("mxy_px").Null("mxy_m").Null("mp_m").Null("max_residual_px");
        json.Field("points_used", static_cast<std::int64_t>(control.Set.EnabledIndexes().size()));
        json.Field("points_rejected", 0);
    }
    // Triangles refer to vertices by their index in the vertices array just written; each triangle
    // is one inline array of three numbers.
    if (control.Mesh) {
        const TControlMesh& mesh = control.Mesh->Mesh;
        json.BeginObject("mesh").BeginArray("vertices");
        for (const TMeshVertex& vertex : mesh.Vertices) {
            json.BeginObject();
            Point(json, "picture", vertex.Picture);
            Point(json, "grid", vertex.Grid);
            json.EndObject();
        }
        json.EndArray().BeginArray("triangles");
        for (const auto& triangle : mesh.Triangles) {
            json.BeginArray({}, true);
            for (const std::int32_t index : triangle)
                json.Field({}, std::int64_t(index));
            json.EndArray();
        }
        json.EndArray().EndObject();
    }
    json.EndObject();
}

// --crosses: how the search went; the crosses themselves are in "control_points".
void Crosses(TJsonText& json, const TSheetControl& control, const std::optional<TOutputProof>& proof)
{
    // Without --crosses (no step) the report has no "crosses" key at all.
    if (!control.CrossesStep)
        return;
    json.BeginObject("crosses").Field("step_m", *control.CrossesStep);
    // After a successful search, start and the four counts are written. After a failed one, start
    // is null, and the problem is written only when one was recorded.
    if (control.Crosses) {
        const TCrossResult& c = *control.Crosses;
        json.Field("start", control.CrossesStart);
        json.Field("predicted", c.Predicted).Field("found", c.Found).Field("used", c.Used).Field("rejected", c.Rejected);
    } else {
        json.Null("start");
        if (!control.CrossesProblem.empty())
            json.Field("problem", control.CrossesProblem);
    }
    if (proof) {
        // The proof comes from finding the crosses again on the output, so it appears only when
        // that check ran.
        json.BeginObject("proof").Field("nodes", proof->Nodes).Field("found", proof->Found);
        json.Field("rms_px", proof->RmsPx).Field("max_px", proof->MaxPx).EndObject();
    }
    json.EndObject();
}

} // namespace

std::string ReportJson(const TRunRecord& r, bool indented)
{
    TJsonText json(indented);
    json.BeginObject();
    // The report's name and version open the object, so a reader can tell the format before
    // reading further.
    json.Field("report", "mapotvar-batch").Field("report_version", 1);
    json.FileName("project", r.ProjectFile);
    json.Field("succeeded", r.Succeeded);
    if (!r.Succeeded)
        json.Field("error", r.Error);
    if (r.ProjectRead) {
        json.BeginObject("picture").FileName("file", r.PictureFile);
        // A width of 0 means the picture was never loaded, so both width and height become null
        // rather than 0.
        if (r.PictureWidth > 0)
            json.Field("width", r.PictureWidth).Field("height", r.PictureHeight);
        else
            json.Null("width").Null("height");
        if (r.PictureSha256.empty())
            json.Null("sha256");
        else
            json.Field("sha256", r.PictureSha256);
        json.EndObject();

        // With prepared control, every point of the set is listed. Otherwise only the project's A,
        // B and C are listed, named "A", "B" and "C" by 'A' + k.
        if (r.Control)
            ControlPoints(json, *r.Control);
        else {
            json.BeginArray("control_points");
            for (int k = 0; k < 3; ++k) {
                json.BeginObject().Field("point", std::string(1, char('A' + k))).Field("name", r.Names[k]);
                Point(json, "picture", r.Picture[k]);
                Point(json, "grid", r.Grid[k]);
                json.EndObject();
            }
            json.EndArray();
        }
        Transform(json, "grid_to_picture", r.GridToPicture);
        Transform(json, "picture_to_grid", r.PictureToGrid);
        // Plausibility is measured on the picture-to-grid transform, so it exists only when that
        // transform is valid.
        if (r.PictureToGrid.Valid) {
            const TPlausibility p = PlausibilityOf(r.PictureToGrid);
            json.BeginObject("plausibility")
                .Field("pixel_size_x", p.PixelSizeX)
                .Field("pixel_size_y", p.PixelSizeY)
                .Field("scale_ratio", p.ScaleRatio)
                .Field("scale_deviation_percent", ScaleDeviationPercent(p))
                .Field("skew_degrees", p.SkewDegrees)
                .Field("rotation_degrees", p.RotationDegrees)
                .Field("mirrored", p.Mirrored)
                .Field("beyond_limits", BeyondLimits(p))
                .EndObject();
        } else {
            json.Null("plausibility");
        }
        json.BeginObject("crop").Field("x_from", r.XOd).Field("x_to", r.XDo).Field("y_from", r.YOd).Field("y_to", r.YDo).EndObject();
        json.Field("pixels_per_metre", r.PixelsPerMetre);
        if (r.Control) {
            TransformFigures(json, *r.Control);
            Crosses(json, *r.Control, r.Proof);
            // flagged is written only when a --max-mxy limit was given. The flag text is "" when
            // the fit passes, so flag_reason appears only for a flagged sheet.
            if (r.Control->MaxMxyM) {
                json.Field("flagged", !r.Control->Flag.empty());
                if (!r.Control->Flag.empty())
                    json.Field("flag_reason", r.Control->Flag);
            }
        }
    }
    // BlackInAll stays -1 until an output is made, so the output's size, black counts and pass
    // path appear only then.
    if (r.BlackInAll >= 0) {
        json.Field("width", r.Width).Field("height", r.Height);
        json.Field("black_pixels_from_picture", r.BlackFromPicture).Field("black_pixels", r.BlackInAll);
        json.Field("pass", r.PassName);
    }
    json.Field("wall_seconds", r.WallSeconds).Field("cpu_seconds", r.CpuSeconds);
    // Tells whether cpu_seconds counts the whole process or only this sheet's thread, as when
    // other sheets ran beside it.
    json.Field("cpu_of", r.CpuOfProcess ? "process" : "thread");
    json.Field("stopped", r.Stopped);
    // The output block needs a written file and its hash, so a failed run has none.
    if (r.Succeeded) {
        json.BeginObject("output").FileName("file", r.OutputFile).Field("sha256", r.OutputSha256);
        json.BeginArray("companions");
        for (const std::string& name : r.CompanionFiles)
            json.Field({}, name);
        json.EndArray();
        // companions_bytes appears only when some companion name is not UTF-8. It then lists every
        // name in hex, in the same order as companions, so index k matches in both arrays.
        if (!std::all_of(r.CompanionFiles.begin(), r.CompanionFiles.end(), [](const std::string& name) { return IsUtf8(name); })) {
            json.BeginArray("companions_bytes");
            for (const std::string& name : r.CompanionFiles)
                json.Field({}, HexBytes(name));
            json.EndArray();
        }
        json.EndObject();
    }
    json.EndObject();
    return json.Text();
}

std::string ReportFileName(const std::string& outputFile)
{
    // Only the last extension is replaced: "out/list.tif" gives "out/list.json", and a name
    // without an extension gets ".json" appended.
    return std::filesystem::path(outputFile).replace_extension(".json").string();
}

std::string PlausibilityText(const TPlausibility& f, const char* indent)
{
    // Each line starts with indent and the labels are padded to one width, so the figures line up
    // under each other in --info.
    std::ostringstream text;
    text << indent << "velikost pixelu: " << FixedText(f.PixelSizeX, 6) << " m v řádku, " << FixedText(f.PixelSizeY, 6)
         << " m ve sloupci\n";
    text << indent << "poměr měřítek:   " << FixedText(f.ScaleRatio, 6) << " (odchylka " << FixedText(ScaleDeviationPercent(f), 3)
         << " %, mez " << FixedText(ScaleRatioLimitPercent, 1) << " %)\n";
    text << indent << "zkosení:         " << FixedText(f.SkewDegrees, 3) << "° (mez " << FixedText(SkewLimitDegrees, 1) << "°)\n";
    text << indent << "otočení:         " << FixedText(f.RotationDegrees, 3) << "°\n";
    text << indent << "zrcadlení:       " << (f.Mirrored ? "ano (X a Y prohozeny nebo chybí znaménko?)" : "ne") << "\n";
    return text.str();
}

std::string PlausibilityWarning(const TPlausibility& f)
{
    // A sheet within all limits gets an empty string, which callers can test for before printing.
    if (!BeyondLimits(f))
        return {};
    std::string reasons;
    // Joins the reasons with ", ", so the first needs no separator.
    const auto add = [&](const std::string& reason) { reasons += (reasons.empty() ? "" : ", ") + reason; };
    // The comparison is negated so that a NaN deviation also counts as beyond the limit; a plain >
    // would let it pass.
    if (!(ScaleDeviationPercent(f) <= ScaleRatioLimitPercent))
        add("poměr měřítek os se liší o " + FixedText(ScaleDeviationPercent(f), 2) + " %");
    if (!(std::fabs(f.SkewDegrees) <= SkewLimitDegrees))
        add("osy jsou zkoseny o " + FixedText(f.SkewDegrees, 2) + "°");
    // Mirroring has no limit to compare against: any mirrored sheet adds its reason.
    if (f.Mirrored)
        add("list je zrcadlený");
    // With a skew and a mirror beyond limits, the line reads "body A, B, C deformují list (osy
    // jsou zkoseny o …°, list je zrcadlený); …".
    return "body A, B, C deformují list (" + reasons + "); zkontrolujte jejich souřadnice";
}

} // namespace mapotvar
