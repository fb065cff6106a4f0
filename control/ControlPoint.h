#pragma once

// The control point set: A, B and C of the project and any number of further
// named points, each known on the picture and in the grid.
//   Picture  picture pixels, the centre of column c, row r at (c, r) (as the pass reads it);
//   Grid     the project's S-JTSK X and Y in metres.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "geometry/Geom.h"

namespace mapotvar {

enum class TPointKind { Clicked, Typed, Found };

// Which of the project's three points a member is; None for the further points.
enum class TAbcRole { None, A, B, C };

struct TControlPoint {
    std::string Name;   // UTF-8; unique in the set
    TRealPoint Picture;
    TRealPoint Grid;
    TPointKind Kind = TPointKind::Clicked;
    bool Enabled = true;
    std::string Reason;         // why it is disabled (Czech, for the user); empty when enabled
    std::optional<double> Score; // for found points
    TAbcRole Role = TAbcRole::None;
};

struct TControlPointSet {
    std::vector<TControlPoint> Points;

    // Index of the point with this name, or -1.
    int IndexOf(const std::string& name) const;
    // Index of A, B or C, or -1 when the set has no such member.
    int IndexOf(TAbcRole role) const;
    std::vector<int> EnabledIndexes() const;
};

// A, B and C as members, from the project's ImgA.., JtskA.. and NameA..; a
// point without a name is called "A", "B" or "C". Their kind is clicked.
struct TProjectAbc {
    std::array<TRealPoint, 3> Img;
    std::array<TRealPoint, 3> Jtsk;
    std::array<std::string, 3> Names;
};
TControlPointSet ControlPointSetFromProject(const TProjectAbc& abc);

const char* KindText(TPointKind kind);           // "clicked", "typed", "found"
std::optional<TPointKind> KindFromText(const std::string& text);
const char* RoleText(TAbcRole role);             // "A", "B", "C", "" for None

// "A", "P7", ...: how messages name a point (its name, or its role for an unnamed A, B, C).
std::string PointLabel(const TControlPoint& point);

} // namespace mapotvar
