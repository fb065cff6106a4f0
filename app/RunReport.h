#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/SheetControl.h"
#include "crosses/OutputProof.h"
#include "geometry/Geom.h"
#include "geometry/Plausibility.h"

namespace mapotvar {

struct TProjectState;

// What one sheet's run did, as its report tells it (docs/report.md).
struct TRunRecord {
    std::string ProjectFile;
    bool Succeeded = false;
    std::string Error; // when not

    bool ProjectRead = false; // the fields below the project's settings are known
    std::string PictureFile;
    std::int32_t PictureWidth = 0, PictureHeight = 0; // 0 until the picture is loaded
    std::string PictureSha256;
    TRealPoint Picture[3], Grid[3];
    std::string Names[3]; // UTF-8
    TMapotvar GridToPicture, PictureToGrid;
    double XOd = 0, XDo = 0, YOd = 0, YDo = 0;
    std::int32_t PixelsPerMetre = 0;
    std::int32_t Width = 0, Height = 0;
    std::int64_t BlackFromPicture = -1, BlackInAll = -1; // -1: no output made
    std::string PassName;
    double WallSeconds = 0, CpuSeconds = 0;
    bool CpuOfProcess = true; // false: the sheet's own thread only (other sheets ran beside it)
    bool Stopped = false;
    std::string OutputFile, OutputSha256;
    std::vector<std::string> CompanionFiles; // world files written with the output
    std::optional<TSheetControl> Control;     // the points and the transform, once they are prepared
    std::optional<TOutputProof> Proof;        // --crosses: the crosses found again on the output

    // The settings part, taken from a project just read.
    void TakeProject(const TProjectState& state);
};

// The report as JSON: indented for a NAME.json file, one line for JSON Lines.
std::string ReportJson(const TRunRecord& record, bool indented);

// The report's name beside an output: its extension replaced by ".json".
std::string ReportFileName(const std::string& outputFile);

// The plausibility figures as text lines for --info, each after indent.
std::string PlausibilityText(const TPlausibility& figures, const char* indent);
// One line naming what lies beyond the limits ("" when nothing does).
std::string PlausibilityWarning(const TPlausibility& figures);

} // namespace mapotvar
