#pragma once

#include <string>
#include <vector>

#include "app/SheetRun.h"

namespace mapotvar {

// What is known of a call's sheets before any of them runs, from their
// project files alone.
struct TCallPlan {
    // A sheet's picture is a metafile, whose text needs the font system.
    bool Metafiles = false;
    // Why the sheets cannot run together, one text a clash: two sheets write
    // one file (the same name, or another name of the same file), or a sheet
    // writes a file another sheet reads. Either would make the results depend
    // on the order the sheets happen to finish in.
    std::vector<std::string> Clashes;
};

// Projects that cannot be read are left to their own runs, which say why;
// a project that is not a regular file is not read here (a pipe reads once).
TCallPlan PlanCall(const std::vector<TSheetJob>& jobs);

} // namespace mapotvar
