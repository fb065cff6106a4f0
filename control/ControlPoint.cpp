/*
 * Lookups in the control point set, by name or by A/B/C role, use linear scans that return the
 * first match or −1. The set built from the project holds A, B and C in that order. The kind and
 * role texts round-trip with KindFromText, and PointLabel builds the names shown in messages.
 */
#include "control/ControlPoint.h"

namespace mapotvar {

// Names are meant to be unique, so the first match is the only one.
int TControlPointSet::IndexOf(const std::string& name) const
{
    for (std::size_t i = 0; i < Points.size(); ++i)
        if (Points[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

// Called with None, it returns the first further point.
int TControlPointSet::IndexOf(TAbcRole role) const
{
    for (std::size_t i = 0; i < Points.size(); ++i)
        if (Points[i].Role == role)
            return static_cast<int>(i);
    return -1;
}

// Indexes come in ascending set order, which FitAffine keeps as its Used order.
std::vector<int> TControlPointSet::EnabledIndexes() const
{
    std::vector<int> result;
    for (std::size_t i = 0; i < Points.size(); ++i)
        if (Points[i].Enabled)
            result.push_back(static_cast<int>(i));
    return result;
}

TControlPointSet ControlPointSetFromProject(const TProjectAbc& abc)
{
    static constexpr TAbcRole roles[3] = {TAbcRole::A, TAbcRole::B, TAbcRole::C};
    TControlPointSet set;
    for (int i = 0; i < 3; ++i) {
        TControlPoint point;
        // An empty project name falls back to the role letter, so every member has a name.
        point.Name = abc.Names[i].empty() ? RoleText(roles[i]) : abc.Names[i];
        point.Picture = abc.Img[i];
        point.Grid = abc.Jtsk[i];
        point.Role = roles[i];
        set.Points.push_back(point);
    }
    return set;
}

const char* KindText(TPointKind kind)
{
    switch (kind) {
    case TPointKind::Clicked: return "clicked";
    case TPointKind::Typed: return "typed";
    case TPointKind::Found: return "found";
    }
    // Reached only for a value outside the enumeration, which reads as clicked.
    return "clicked";
}

// Matching is exact, case included: "Found" gives nullopt.
std::optional<TPointKind> KindFromText(const std::string& text)
{
    for (TPointKind kind : {TPointKind::Clicked, TPointKind::Typed, TPointKind::Found})
        if (text == KindText(kind))
            return kind;
    return std::nullopt;
}

const char* RoleText(TAbcRole role)
{
    switch (role) {
    case TAbcRole::A: return "A";
    case TAbcRole::B: return "B";
    case TAbcRole::C: return "C";
    case TAbcRole::None: break;
    }
    return "";
}

std::string PointLabel(const TControlPoint& point)
{
    // A named "Kostel" gives "A (Kostel)". A named "A" gives just "A", and a further point "P7"
    // gives "P7".
    if (point.Role != TAbcRole::None && point.Name != RoleText(point.Role))
        return std::string(RoleText(point.Role)) + " (" + point.Name + ")";
    return point.Name;
}

} // namespace mapotvar
