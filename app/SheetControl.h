#pragma once

// A sheet's control points as a batch run uses them: the project's set and
// sidecar, what the command line adds and overrides, the fit, the rejected
// outliers, the mesh and the figures the report and --info show.

#include <optional>
#include <string>
#include <vector>

#include "control/ControlSidecar.h"
#include "crosses/CrossFinder.h"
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
    std::optional<double> CrossesStep;       // --crosses: find the grid's crosses, this far apart in metres
    std::optional<double> MaxMxyM;           // --max-mxy: flag a sheet whose mxy in metres passes this
};

// The fitted points as the window has them too, with what the batch command adds.
struct TSheetControl : TFittedControl {
    // --crosses: what was found (the crosses are also in Set, kind found);
    // CrossesProblem when the search failed and the run went on without them.
    std::optional<double> CrossesStep;
    std::optional<TCrossResult> Crosses;
    std::string CrossesStart;              // "points": from A, B and C; "frame": from the sheet's frame (no click)
    std::string CrossesProblem;
    // --max-mxy: why the sheet is to be looked at ("" when it passes or no limit was given).
    std::optional<double> MaxMxyM;
    std::string Flag;
};

// Throws EControlError (the points give no transform of the kind asked),
// EFormatError and EFileError (a points file), with the text the user reads.
TSheetControl PrepareSheetControl(const TProjectState& state, const TControlRequest& request);

// --crosses: finds the crosses on the picture, merges them into the set and
// fits again. The search starts from A, B and C where they give a transform,
// else from the sheet's drawn frame laid onto the crop. Throws EControlError
// when no frame is found, the search fails or the points then give no
// transform of the kind asked. threads: nodes located side by side (0: one
// per core).
void AddFoundCrosses(TSheetControl& control, const TProjectState& state, const TControlRequest& request,
                     const TBlackView& picture, unsigned threads = 0);

// The reason an A, B or C left at 0, 0 (as "Nový" leaves it) carries, disabled.
extern const char* const UnsetPointReason;
// Why a three-point run with --crosses cannot go on where A, B and C give no transform.
extern const char* const ThreeWithoutAbcText;

// The --max-mxy judgement on the fit as it stands.
void FlagSheet(TSheetControl& control);

// --info with --crosses: the counts, one line.
std::string CrossesLine(const TSheetControl& control);

// The --points files as inputs the outputs must not replace.
std::vector<TProjectInput> ControlInputs(const TControlRequest& request);

// --info: the point table and the sheet's figures.
std::string ControlTable(const TSheetControl& control);

// The mesh's triangles in EPSG:5514 (-X, -Y) as GeoJSON polygons, the vertex
// indexes as properties.
std::string MeshGeoJson(const TControlMesh& mesh);


} // namespace mapotvar
