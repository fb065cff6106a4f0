#pragma once

#include <string>
#include <vector>

#include "project/ProjectState.h"

namespace mapotvar {

// Which file a name reaches. An existing file is known by its device and
// inode after links are followed, so a hard link, a symbolic link or a path
// through another folder all reach the same one; a name with no file yet by
// its absolute path with the links of its folders resolved.
struct TFileIdentity {
    std::string Key; // "device:inode", or the resolved path (which starts with '/')
    auto operator<=>(const TFileIdentity&) const = default;
};
TFileIdentity FileIdentityOf(const std::string& name);

// A file a project's run reads, and how a message calls it.
struct TProjectInput {
    std::string Name;
    const char* What; // "vstupní obrázek", "soubor polygonu", "soubor projektu", "soubor bodů"
};
// The picture, the polygon file, the project file (those that are named) and
// the control points' sidecar when there is one.
std::vector<TProjectInput> ProjectInputs(const TProjectState& state);

// Why a run of the project may not write these files ("" when it may): one of
// them is the project's picture, polygon file or project file, which the
// run would destroy.
std::string OutputOverwritesInput(const TProjectState& state, const std::vector<std::string>& written);
// The same against any list of inputs (a run's --points files besides the project's own).
std::string OutputOverwritesInput(const std::vector<TProjectInput>& inputs, const std::vector<std::string>& written);

} // namespace mapotvar
