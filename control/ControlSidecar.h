#pragma once

// The control points beside a project: BASENAME.mvb, UTF-8 text, one point a
// line with tab-separated fields (docs/control-points.md). The project file
// itself stays as it is; A, B and C appear here only with their flags.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "control/ControlPoint.h"

namespace mapotvar {

enum class TTransformKind { Three, Affine, Piecewise };

struct TControlSettings {
    TTransformKind Transform = TTransformKind::Three;
    std::optional<double> RejectK; // nullopt: no outlier rejection
    friend bool operator==(const TControlSettings&, const TControlSettings&) = default;
};

const char* TransformText(TTransformKind kind); // "three", "affine", "piecewise"
std::optional<TTransformKind> TransformFromText(std::string_view text);

struct TAbcFlags {
    bool Enabled = true;
    std::string Reason;
};

// What the file holds: the settings, the flags of A, B and C, and the further points.
struct TControlSidecar {
    TControlSettings Settings;
    std::array<std::optional<TAbcFlags>, 3> Abc; // A, B, C; nullopt when the file has no line for it
    std::vector<TControlPoint> Points;            // Role None
};

// The sidecar of a set (its A, B and C as flags, the rest as points).
// Throws EFormatError for a name or reason holding a tab or a line break.
std::string WriteSidecarBytes(const TControlSettings& settings, const TControlPointSet& set);
// Throws EFormatError naming the line.
TControlSidecar ReadSidecarBytes(std::string_view bytes);

// The set of a project with the sidecar applied: flags on A, B and C, points appended.
// Throws EFormatError when a point's name is already taken by A, B or C.
void ApplySidecar(const TControlSidecar& sidecar, TControlPointSet& set);

// "dir/sheet.mvp" -> "dir/sheet.mvb" (any extension replaced, or ".mvb" added).
std::string SidecarFileName(const std::string& projectFileName);
TControlSidecar ReadSidecarFile(const std::string& fileName);  // throws EFileError, EFormatError
void WriteSidecarFile(const std::string& fileName, const TControlSettings& settings, const TControlPointSet& set);

} // namespace mapotvar
