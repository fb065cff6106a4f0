#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/SheetControl.h"

namespace mapotvar {

// What the command line of mapotvar-batch asks for.
struct TBatchArguments {
    std::vector<std::string> Projects; // named on the line, then those of --list, in order
    std::string OutputFile;            // -o, one project only
    bool Info = false, Quiet = false, WorldFile = false;
    bool ReportBeside = false;         // --report: NAME.json beside each output
    bool ReportLines = false;          // --report -: JSON Lines on standard output
    std::string Compression = "g4";    // --compress: a GeoTIFF output's compression
    unsigned Jobs = 0;                 // -j; 0: chosen from the machine
    TControlRequest Control;           // --transform, --points, --reject, --export-*
};

// Parses the arguments (without the program name) and reads --list. Returns
// the arguments, or the exit status when the call ends here: 0 after
// --help/--version (printed to out), 2 for bad arguments or a list that cannot
// be read (said on err).
struct TParsedArguments {
    std::optional<TBatchArguments> Arguments;
    int ExitStatus = 0;
};
TParsedArguments ParseBatchArguments(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                                     std::ostream& err);

// The project names of a list: one a line, blank lines skipped, a CR before
// the line end dropped (a list written on Windows).
std::vector<std::string> ReadProjectList(std::istream& list);

} // namespace mapotvar
