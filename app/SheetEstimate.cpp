#include "app/SheetEstimate.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "base/HugePageMemory.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"
#include "picture/PictureHeader.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"
#include "render/TransformRaster.h"

namespace mapotvar {

namespace {

std::size_t PictureBytes(const std::string& fileName)
{
    std::error_code error;
    const auto fileBytes = std::filesystem::file_size(fileName, error);
    const std::optional<TPictureHeaderSize> size = error ? std::nullopt : PictureHeaderSize(fileName);
    // A mask may hold more than MaxPicturePixels; colours may not (such a sheet fails at once).
    if (!size || size->Width <= 0 || size->Height <= 0 || size->Width > INT32_MAX || size->Height > INT32_MAX ||
        (!size->Mono && size->Width * size->Height > MaxPicturePixels))
        return UnknownSheetBytes;
    const auto pixels = static_cast<std::size_t>(size->Width * size->Height);
    // A black-and-white scan is held once, as its own mask; anything else
    // decodes to 32 bits a pixel beside a 1-bit mask.
    return static_cast<std::size_t>(fileBytes) + (size->Mono ? pixels / 8 : pixels * 4 + pixels / 8);
}

} // namespace

std::size_t EstimateSheetBytes(const std::string& projectFile)
{
    // A pipe can be read once, and that is the run's.
    std::error_code error;
    if (const auto status = std::filesystem::status(projectFile, error);
        !error && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status))
        return UnknownSheetBytes;
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = projectFile;
    try {
        if (!ReadProjectBytes(ReadProjectFileBytes(projectFile), state))
            return 0; // fails at once, before taking anything
        const auto [W, H] = OutputSize(TRunSettings::From(state));
        const std::size_t picture = PictureBytes(state.PictureFileName);
        if (picture == UnknownSheetBytes)
            return UnknownSheetBytes;
        const std::size_t stride = (static_cast<std::size_t>(W) + 31) / 32 * 4;
        return picture + stride * static_cast<std::size_t>(H) + (static_cast<std::size_t>(W) + static_cast<std::size_t>(H) + 2) * 80;
    } catch (const EMapotvarError&) {
        return 0; // the sheet's own run says what is wrong, before it takes memory
    }
}

std::size_t SheetMemoryBudget()
{
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::size_t kib = 0;
    while (info >> key >> kib) {
        if (key == "MemAvailable:")
            return std::min(kib * 1024, MemoryAllowance());
        info.ignore(256, '\n');
    }
    return MemoryAllowance();
}

} // namespace mapotvar
