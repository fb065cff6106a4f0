#pragma once

#include <string_view>

#include "project/ProjectState.h"

namespace mapotvar {

// The polygon file (".pol"), code page 1250, lines ending at CR:
//   # SOURADNICE                 exact header ("coordinates")
//   any text                     ignored
//   NAME,X,Y,...                 one survey point a line
//   #...                         separator
//   FROM TO                      one line between two named points a line
// Every point and line is kept, however many there are. A coordinate that
// does not convert (blanks around it are allowed) drops its point; a line
// naming a point the file does not define gets TPolygonLine::NoPoint there.

// LineFeedsOnly: the header is there, but the lines end at LF alone (a file
// made on Linux), so the file reads as one line and nothing is drawn.
enum class TPolygonStatus { Loaded, NoFileNamed, CannotOpen, NotAPolygonFile, LineFeedsOnly };

// Fills Points and Lines from the bytes; they start empty.
TPolygonStatus ReadPolygonBytes(std::string_view bytes, TProjectState& state);

// Reads PolygonFileName. Nothing is shown to the user; the status says what happened.
TPolygonStatus LoadPolygon(TProjectState& state);

} // namespace mapotvar
