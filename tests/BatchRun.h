// mapotvar-batch run in-process, and the example project changed and saved.
#pragma once

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "app/BatchCommand.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"

namespace mapotvar::test {

inline const std::filesystem::path Source = MAPOTVAR_SOURCE_DIR;
inline const std::string Example = (Source / "examples" / "sheet.mvp").string();

struct TBatchResult {
    int status;
    std::string out, err;
};

// input: what "--list -" reads.
inline TBatchResult Batch(const std::vector<std::string>& arguments, const std::string& input = {})
{
    std::ostringstream out, err;
    std::istringstream in(input);
    TBatchOptions options;
    options.In = &in;
    const int status = RunBatch(arguments, out, err, options);
    return {status, out.str(), err.str()};
}

// The example project with change applied, saved as projectFile.
inline std::string SaveExampleAs(const std::filesystem::path& projectFile, const std::function<void(TProjectState&)>& change)
{
    TProjectState state;
    NewProject(state);
    state.ProjectFileName = Example;
    EXPECT_TRUE(ReadProjectFile(state));
    if (change)
        change(state);
    state.ProjectFileName = projectFile.string();
    WriteProjectFile(state);
    return state.ProjectFileName;
}

} // namespace mapotvar::test
