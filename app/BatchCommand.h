#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace mapotvar {

struct TProjectState;

struct TBatchOptions {
    // Ctrl-C and SIGTERM end the process at once, removing a half-written file.
    bool HandleSignals = false;
    // Runs once the arguments ask for real work (not for --help): starts Qt.
    std::function<void()> BeforeWork;
    // Draw the progress bar (the terminal check is the caller's).
    bool ErrIsTerminal = false;
};

// The whole of "mapotvar-batch": parses the arguments (without the program
// name), loads the project, runs it and writes the output; returns the exit
// status. Progress and messages go to err, results to out.
int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             const TBatchOptions& options = {});

// A readable account of the project's settings and both transforms.
std::string ProjectSummary(const TProjectState& state);

} // namespace mapotvar
