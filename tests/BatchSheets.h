#pragma once

// The example project saved under new names in a folder of the test's own,
// for the batch command's runs over several sheets.
#include <filesystem>
#include <functional>
#include <string>

#include "BatchRun.h"
#include "TempFolder.h"
#include "base/AtomicFile.h"
#include "project/ProjectState.h"

namespace mapotvar::test {

class BatchSheets : public TTempFolderTest {
protected:
    // The example project changed and saved as Folder/NAME.mvp, writing Folder/NAME.bmp.
    std::string Project(const std::string& name, const std::function<void(TProjectState&)>& change = {})
    {
        const std::string output = (Folder / (name + ".bmp")).string();
        return SaveExampleAs(Folder / (name + ".mvp"), [&](TProjectState& state) {
            state.OutputFileName = output;
            if (change)
                change(state);
        });
    }
    std::string Bytes(const std::string& name) { return ReadWholeFile((Folder / name).string()); }
};

} // namespace mapotvar::test
