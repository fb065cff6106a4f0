/*
 * Loads a project's picture, stores its size, reads the polygon file and marks the state
 * unmodified.
 */
#include "load/ProjectLoad.h"

#include "picture/PictureDecoders.h"

namespace mapotvar {

TPolygonStatus LoadProjectPicture(TProjectState& state, TPicture& picture)
{
    if (state.PictureFileName.empty())
        throw EPictureError("Projekt " + state.ProjectFileName + " nemá vstupní obrázek");
    // A throw here comes before any assignment, leaving picture and state unchanged.
    picture = LoadPicture(state.PictureFileName);
    state.PicWidth = picture.Width;
    state.PicHeight = picture.Height;
    const TPolygonStatus polygon = LoadPolygon(state);
    state.Modified = false;
    return polygon;
}

} // namespace mapotvar
