/*
 * Builds a project's control point set from its A, B and C. When the project file has a sidecar
 * beside it, the sidecar's settings are taken and its points are applied onto that set.
 */
#include "load/ProjectControl.h"

#include <filesystem>

#include "base/Cp1250.h"
#include "base/Errors.h"

namespace mapotvar {

TControlPointSet ProjectAbcSet(const TProjectState& state)
{
    TProjectAbc abc;
    abc.Img = {state.ImgA, state.ImgB, state.ImgC};
    abc.Jtsk = {state.JtskA, state.JtskB, state.JtskC};
    abc.Names = {Cp1250ToUtf8(state.NameA.Text()), Cp1250ToUtf8(state.NameB.Text()), Cp1250ToUtf8(state.NameC.Text())};
    return ControlPointSetFromProject(abc);
}

TProjectControl LoadProjectControl(const TProjectState& state)
{
    TProjectControl control;
    control.Set = ProjectAbcSet(state);
    if (state.ProjectFileName.empty())
        return control;
    control.SidecarFile = SidecarFileName(state.ProjectFileName);
    std::error_code error;
    // An error from is_regular_file counts as no sidecar, so the default settings stay.
    if (!std::filesystem::is_regular_file(control.SidecarFile, error))
        return control; // no sidecar: the project runs as it always did
    control.HasSidecar = true;
    const TControlSidecar sidecar = ReadSidecarFile(control.SidecarFile);
    control.Settings = sidecar.Settings;
    // A format error from applying the sidecar is thrown again with the sidecar's name in front.
    try {
        ApplySidecar(sidecar, control.Set);
    } catch (const EFormatError& problem) {
        throw EFormatError(control.SidecarFile + ": " + problem.what());
    }
    return control;
}

} // namespace mapotvar
