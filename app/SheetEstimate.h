#pragma once

#include <cstddef>
#include <string>

namespace mapotvar {

// The memory a sheet will take at its peak: its picture (the file's bytes,
// the decoded picture and its black mask), the output bitmap and the pass's
// tables. The picture's size comes from its file's header; a picture whose
// header does not tell (a metafile, a damaged file) and a project that cannot
// be read give Unknown, and such a sheet runs with no other beside it.
constexpr std::size_t UnknownSheetBytes = static_cast<std::size_t>(-1);
std::size_t EstimateSheetBytes(const std::string& projectFile);

// What the sheets of one call may take together: the memory the system has
// available now, at most the allowance of one piece of work.
std::size_t SheetMemoryBudget();

} // namespace mapotvar
