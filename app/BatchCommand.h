#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "render/TransformRaster.h"

namespace mapotvar {

struct TProjectState;

struct TBatchOptions {
    // Ctrl-C and SIGTERM end the process at once, removing a half-written file.
    bool HandleSignals = false;
    // Runs before a metafile picture is decoded, the one kind whose text
    // needs the font system: starts Qt's application object. Other runs,
    // --info and --help do without it (its start costs more than a run's pass).
    std::function<void()> StartFonts;
    // Draw the progress bar (the terminal check is the caller's).
    bool ErrIsTerminal = false;
    // How the run samples (path, threads).
    TPassOptions Pass;
};

// The whole of "mapotvar-batch": parses the arguments (without the program
// name), loads the project, runs it and writes the output; returns the exit
// status. Progress and messages go to err, results to out.
int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const TBatchOptions& options = {});

// A readable account of the project's settings and both transforms.
std::string ProjectSummary(const TProjectState& state);

} // namespace mapotvar
