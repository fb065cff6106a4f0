#include "app/SheetEstimate.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "base/HugePageMemory.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"
#include "render/TransformRaster.h"

namespace mapotvar {

namespace {

struct THeaderSize {
    std::int64_t Width = 0, Height = 0;
    bool Mono = false;
};

std::uint32_t Little(const std::string& b, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = value << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(k)]);
    return value;
}

// The size a picture's header claims, read from its first bytes only (no
// decoder runs: the estimate must not cost what the run costs, nor print
// anything). nullopt for a format or a header not read here.
std::optional<THeaderSize> HeaderSize(const std::string& fileName, const std::string& extension)
{
    std::ifstream file(fileName, std::ios::binary);
    std::string head(65536, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    if (extension == "bmp" && head.size() >= 30 && head.compare(0, 2, "BM") == 0) {
        if (Little(head, 14, 4) == 12) // OS/2 1.x: 16-bit sizes
            return THeaderSize{Little(head, 18, 2), Little(head, 20, 2), Little(head, 24, 2) == 1};
        const auto height = static_cast<std::int32_t>(Little(head, 22, 4));
        return THeaderSize{static_cast<std::int32_t>(Little(head, 18, 4)), height < 0 ? -std::int64_t(height) : height,
                           Little(head, 28, 2) == 1};
    }
    if (extension == "gif" && head.size() >= 10 && head.compare(0, 4, "GIF8") == 0)
        return THeaderSize{Little(head, 6, 2), Little(head, 8, 2), false};
    if ((extension == "jpg" || extension == "jpeg") && head.size() >= 4 && Little(head, 0, 2) == 0xD8FF) {
        // Segments up to the first start of frame (any SOFn but DHT, JPG, DAC).
        for (std::size_t at = 2; at + 9 <= head.size();) {
            if (static_cast<std::uint8_t>(head[at]) != 0xFF)
                return std::nullopt;
            const auto marker = static_cast<std::uint8_t>(head[at + 1]);
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            const std::size_t length = static_cast<std::uint8_t>(head[at + 2]) << 8 | static_cast<std::uint8_t>(head[at + 3]);
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                const auto big = [&](std::size_t p) { return static_cast<std::uint8_t>(head[p]) << 8 | static_cast<std::uint8_t>(head[p + 1]); };
                return THeaderSize{big(at + 7), big(at + 5), false};
            }
            at += 2 + length;
        }
    }
    return std::nullopt;
}

std::size_t PictureBytes(const std::string& fileName)
{
    const std::string extension = PictureExtension(fileName);
    std::error_code error;
    const auto fileBytes = std::filesystem::file_size(fileName, error);
    const std::optional<THeaderSize> size = error ? std::nullopt : HeaderSize(fileName, extension);
    if (!size || size->Width <= 0 || size->Height <= 0 || size->Width * size->Height > MaxPicturePixels)
        return UnknownSheetBytes;
    const auto pixels = static_cast<std::size_t>(size->Width * size->Height);
    // A black-and-white scan is held once, as its own mask; anything else
    // decodes to 32 bits a pixel beside a 1-bit mask.
    return static_cast<std::size_t>(fileBytes) + (size->Mono ? pixels / 8 : pixels * 4 + pixels / 8);
}

} // namespace

std::size_t EstimateSheetBytes(const std::string& projectFile)
{
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = projectFile;
    try {
        if (!ReadProjectBytes(ReadWholeFile(projectFile), state))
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
