#pragma once

// A sheet's control points as a batch run uses them: the project's set and
// sidecar, what the command line adds and overrides, the fit, the rejected
// outliers, the mesh and the figures the report and --info show.

#include <optional>
#include <string>
#include <vector>

#include "control/ControlSidecar.h"
#include "load/FittedControl.h"
#include "load/InputGuard.h"
#include "project/ProjectState.h"

namespace mapotvar {

// What the command line says about control points; empty: the project's own settings.
struct TControlRequest {
    std::optional<TTransformKind> Transform; // --transform
    std::vector<std::string> PointFiles;     // --points: a sidecar, or a QGIS .points file by its extension
    std::optional<double> RejectK;           // --reject [K]
    std::string ExportPoints, ExportGcp, ExportMesh;
    // Each point's distance from the mesh built without it: one mesh a point,
    // so only where it is shown (--info, the report).
    bool LeaveOneOut = false;
};

// Throws EControlError (the points give no transform of the kind asked),
// EFormatError and EFileError (a points file), with the text the user reads.
TSheetControl PrepareSheetControl(const TProjectState& state, const TControlRequest& request);

// The --points files as inputs the outputs must not replace.
std::vector<TProjectInput> ControlInputs(const TControlRequest& request);

// --info: the point table and the sheet's figures.
std::string ControlTable(const TSheetControl& control);

// The mesh's triangles in EPSG:5514 (-X, -Y) as GeoJSON polygons, the vertex
// indexes as properties.
std::string MeshGeoJson(const TControlMesh& mesh);

} // namespace mapotvar
