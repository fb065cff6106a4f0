#include "app/SheetControl.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/JsonText.h"
#include "base/Errors.h"
#include "control/QgisPoints.h"
#include "control/RoundTripNumber.h"
#include "geometry/FixedText.h"
#include "load/ProjectControl.h"

namespace mapotvar {

namespace {

bool IsQgisPointsFile(const std::string& name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".points";
}

void AddSidecarPoints(const std::string& fileName, TControlPointSet& set)
{
    const TControlSidecar sidecar = ReadSidecarFile(fileName);
    for (const TControlPoint& point : sidecar.Points) {
        if (set.IndexOf(point.Name) >= 0)
            throw EFormatError(fileName + ": bod " + point.Name + " už v projektu je; přejmenujte ho");
        set.Points.push_back(point);
    }
}

std::string Number(double value, int decimals) { return std::isfinite(value) ? FixedText(value, decimals) : "-"; }

} // namespace

std::vector<TProjectInput> ControlInputs(const TControlRequest& request)
{
    std::vector<TProjectInput> inputs;
    for (const std::string& name : request.PointFiles)
        inputs.push_back({name, "soubor bodů"});
    return inputs;
}

TSheetControl PrepareSheetControl(const TProjectState& state, const TControlRequest& request)
{
    TProjectControl project = LoadProjectControl(state);
    TControlSettings settings = project.Settings;
    if (request.Transform)
        settings.Transform = *request.Transform;
    if (request.RejectK)
        settings.RejectK = request.RejectK;
    for (const std::string& file : request.PointFiles) {
        if (IsQgisPointsFile(file))
            AddQgisPoints(ReadQgisPointsFile(file), project.Set);
        else
            AddSidecarPoints(file, project.Set);
    }
    return FitSheetControl(std::move(project.Set), settings, state, !request.ExportMesh.empty(), request.LeaveOneOut);
}

std::string ControlTable(const TSheetControl& control)
{
    std::ostringstream text;
    text << "Transformace:    " << TransformText(control.Kind);
    if (control.RejectK)
        text << ", vyřazení odlehlých bodů nad " << RoundTripText(*control.RejectK) << " × mxy";
    text << "\n";
    text << "Body (obrázek x y; S-JTSK X Y; oprava vx vy |v| v px, |v| v m; bez bodu; stav):\n";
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
        if (k < control.LeaveOneOut.size() && control.LeaveOneOut[k].DistancePx)
            text << "\t" << Number(*control.LeaveOneOut[k].DistancePx, 3);
        else
            text << "\t-";
        text << "\t" << (point.Enabled ? "použit" : "vyřazen" + (point.Reason.empty() ? std::string() : ": " + point.Reason)) << "\n";
    }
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
    if (f.MaxIndex >= 0)
        text << " (" << PointLabel(control.Set.Points[static_cast<std::size_t>(f.MaxIndex)]) << ")";
    text << "\n";
    text << "  měřítko:         " << FixedText(f.ScaleXM, 6) << " m/px v řádku, " << FixedText(f.ScaleYM, 6) << " m/px ve sloupci\n";
    text << "  zkosení:         " << FixedText(f.ShearDeg, 4) << "°\n";
    text << "  otočení:         " << FixedText(f.RotationDeg, 4) << "°\n";
    text << "  pokrytí ořezu:   " << FixedText(100 * f.HullShare, 1) << " %\n";
    if (control.Mesh)
        text << "Síť: " << control.Mesh->Mesh.Vertices.size() << " vrcholů, " << control.Mesh->Mesh.Triangles.size() << " trojúhelníků\n";
    return text.str();
}

std::string MeshGeoJson(const TControlMesh& mesh)
{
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
        for (int corner = 0; corner <= 3; ++corner) {
            const TRealPoint grid = mesh.Vertices[static_cast<std::size_t>(triangle[static_cast<std::size_t>(corner % 3)])].Grid;
            json.BeginArray({}, true).Value(-grid.X).Value(-grid.Y).EndArray();
        }
        json.EndArray().EndArray().EndObject();
        json.EndObject();
    }
    json.EndArray().EndObject();
    return json.Text() + "\n";
}

} // namespace mapotvar
