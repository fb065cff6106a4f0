#pragma once

// A project's control points: A, B and C from the project file, and the
// points and settings of its sidecar BASENAME.mvb when there is one.

#include <string>

#include "control/ControlSidecar.h"
#include "project/ProjectState.h"

namespace mapotvar {

struct TProjectControl {
    TControlPointSet Set;
    TControlSettings Settings; // the sidecar's, or the defaults (three, no rejection)
    bool HasSidecar = false;
    std::string SidecarFile;
};

// The set of A, B and C alone (names from code page 1250).
TControlPointSet ProjectAbcSet(const TProjectState& state);

// Reads the sidecar beside state.ProjectFileName when it exists. Throws
// EFileError and EFormatError (naming the file and the line).
TProjectControl LoadProjectControl(const TProjectState& state);

} // namespace mapotvar
