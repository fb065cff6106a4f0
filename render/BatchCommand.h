#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace mapotvar {

// The whole of "mapotvar-batch": parses the arguments (without the program
// name), does the work and returns the exit status. Messages go to err.
int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// A readable account of the project's settings and both transforms.
std::string ProjectSummary(const struct TProjectState& state);

} // namespace mapotvar
