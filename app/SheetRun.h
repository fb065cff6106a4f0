#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/RunReport.h"
#include "output/OutputFormat.h"
#include "render/TransformRaster.h"

namespace mapotvar {

// One sheet of a batch call: what the arguments ask of it.
struct TSheetJob {
    std::string ProjectFile;
    std::string OutputFile;  // -o; empty: the project's own output name
    bool WorldFile = false;  // also the world file (and beside a BMP the .aux.xml)
    TOutputOptions Output;   // a GeoTIFF output's compression
    bool Report = false;     // gather the report's hashes and counts
    bool ReportBeside = false; // write NAME.json with the output (all or none with it)
    bool SoleSheet = true;   // nothing runs beside it: the process's CPU time is the sheet's
    unsigned PassThreads = 0; // threads of the pass; 0: one per core
    TPassPath PassPath = TPassPath::Widest;
    TControlRequest Control; // transform, added points, rejection, exports
    std::function<void(std::int32_t s, std::int32_t W)> Progress;
};

struct TSheetResult {
    bool Succeeded = false;
    bool Flagged = false; // written, but its figures pass --max-mxy
    std::string Line; // "OUTPUT: W × H bodů", or the error
    std::vector<std::string> Warnings;
    std::vector<std::string> Notes; // figures for stderr: the proof on the output
    TRunRecord Record;
};

// Loads the project, its picture and polygon, runs the pass, annotates and
// writes the output set (picture, world files, report) all or none. Never
// throws for the sheet's own failures: they come back in the result.
TSheetResult RunSheet(const TSheetJob& job);

// Every file the sheet writes for the output name target: the output, then
// its companions (world files, report, exported points and mesh) as the job asks for them.
std::vector<std::string> SheetOutputFiles(const TSheetJob& job, const std::string& target);

// Why an output name cannot be used with these companions ("" when it can):
// a world file or report under the output's own name would replace it.
std::string OutputNameConflict(const std::string& outputFile, bool worldFile, bool reportBeside);

} // namespace mapotvar
