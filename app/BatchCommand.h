#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "render/TransformRaster.h"

namespace mapotvar {

struct TProjectState;

struct TBatchOptions {
    // Ctrl-C, SIGTERM and SIGHUP end the process at once, removing every
    // half-written file; finished outputs stay.
    bool HandleSignals = false;
    // Called once on the calling thread, before any sheet starts, when a
    // sheet's picture is a metafile, the one kind whose text needs the font
    // system: starts Qt's application object. Other calls, --info and --help
    // do without it (its start costs more than a run's pass).
    std::function<void()> StartFonts;
    // Draw the progress bar (the terminal check is the caller's).
    bool ErrIsTerminal = false;
    // Where "--list -" reads from; nullptr: standard input.
    std::istream* In = nullptr;
    // How the run samples (path, threads).
    TPassOptions Pass;
};

// Every sheet written (or shown by --info), but one or more pass --max-mxy:
// to be looked at. A failure (1) or bad arguments (2) say more and win.
constexpr int FlaggedExitStatus = 3;

// The whole of "mapotvar-batch": parses the arguments (without the program
// name), runs every project named and writes their outputs; returns the exit
// status. Progress and messages go to err, results to out.
int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const TBatchOptions& options = {});

// A readable account of the project's settings, both transforms and the
// plausibility of the control points.
std::string ProjectSummary(const TProjectState& state);

} // namespace mapotvar
