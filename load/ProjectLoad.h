#pragma once

#include "picture/Picture.h"
#include "project/PolygonFile.h"
#include "project/ProjectState.h"

namespace mapotvar {

// What a project load does after its file has been read: the picture by its
// extension, its natural size into PicWidth/PicHeight, the polygon file, and
// Modified = false. A picture that fails throws EPictureError and leaves the
// state and the picture as they were; the polygon file is then not read.
TPolygonStatus LoadProjectPicture(TProjectState& state, TPicture& picture);

} // namespace mapotvar
