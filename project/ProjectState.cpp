/*
 * NewProject resets the project fields to defaults, setting PixelsPerMetre to 100 rather than the
 * struct's 0, and leaves the window fields alone.
 */
#include "project/ProjectState.h"

namespace mapotvar {

void NewProject(TProjectState& state)
{
    state.ImgA = state.ImgB = state.ImgC = {};
    state.JtskA = state.JtskB = state.JtskC = {};
    state.XOd = state.XDo = state.YOd = state.YDo = 0;
    state.PixelsPerMetre = 100;
    state.NameA = state.NameB = state.NameC = {};
    state.PictureFileName.clear();
    state.OutputFileName.clear();
    state.PolygonFileName.clear();
    state.Points.clear();
    state.Lines.clear();
    state.ProjectFileName = UntitledProjectName;
    state.Modified = false;
    state.Zoom = 1;
}

} // namespace mapotvar
