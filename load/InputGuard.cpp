/*
 * Keeps a run from writing over a file it reads. Each input and each output name is reduced to a
 * file identity, and the first output whose identity matches an input's gives a message naming
 * both. Identity is the device and inode when the file exists, otherwise a resolved absolute path.
 */
#include "load/InputGuard.h"

#include <filesystem>
#include <sys/stat.h>

#include "control/ControlSidecar.h"

namespace mapotvar {

TFileIdentity FileIdentityOf(const std::string& name)
{
    struct stat info {};
    // stat follows symbolic links, so a link and its target give the same key.
    if (stat(name.c_str(), &info) == 0)
        return {std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)};
    std::error_code error;
    // For a name with no file yet, weakly_canonical resolves the part of the path that exists; on
    // an error, the plain normalised absolute path is used instead.
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
    if (error)
        path = std::filesystem::absolute(name, error).lexically_normal();
    return {path.string()};
}

std::vector<TProjectInput> ProjectInputs(const TProjectState& state)
{
    std::vector<TProjectInput> inputs;
    if (!state.PictureFileName.empty())
        inputs.push_back({state.PictureFileName, "vstupní obrázek"});
    if (!state.PolygonFileName.empty())
        inputs.push_back({state.PolygonFileName, "soubor polygonu"});
    if (!state.ProjectFileName.empty()) {
        inputs.push_back({state.ProjectFileName, "soubor projektu"});
        std::error_code error;
        // The sidecar counts as an input only when it exists; an error from exists counts as no
        // sidecar.
        if (const std::string sidecar = SidecarFileName(state.ProjectFileName); std::filesystem::exists(sidecar, error))
            inputs.push_back({sidecar, "soubor bodů"});
    }
    return inputs;
}

std::string OutputOverwritesInput(const TProjectState& state, const std::vector<std::string>& written)
{
    return OutputOverwritesInput(ProjectInputs(state), written);
}

std::string OutputOverwritesInput(const std::vector<TProjectInput>& inputs, const std::vector<std::string>& written)
{
    // Input identities are taken once, in input order, so read[k] belongs to inputs[k].
    std::vector<TFileIdentity> read;
    for (const TProjectInput& input : inputs)
        read.push_back(FileIdentityOf(input.Name));
    for (const std::string& name : written) {
        if (name.empty())
            continue;
        const TFileIdentity output = FileIdentityOf(name);
        for (std::size_t k = 0; k < inputs.size(); ++k)
            if (read[k] == output)
                return "soubor " + name + " by přepsal " + inputs[k].What + " " + inputs[k].Name + "; nic nebylo zapsáno";
    }
    return {};
}

} // namespace mapotvar
