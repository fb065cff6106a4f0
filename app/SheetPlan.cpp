/*
 * Reads every job's project before any sheet runs, to decide whether the font system is needed and
 * which sheets must not run side by side. The first pass parses each readable project and flags
 * pipes and metafile pictures. It also records, in a map keyed by file identity, which sheet first
 * claims each file it will write. The second pass checks each parsed project's inputs against that
 * map. Both passes append readable clash texts to the plan, and projects that fail to parse are
 * skipped.
 */
#include "app/SheetPlan.h"

#include <filesystem>
#include <map>
#include <optional>

#include "base/Errors.h"
#include "load/InputGuard.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"

namespace mapotvar {

TCallPlan PlanCall(const std::vector<TSheetJob>& jobs)
{
    TCallPlan plan;
    // Holds the first sheet to claim a file and the name it used, so a clash can quote both
    // spellings when two names reach one file.
    struct TWriter {
        std::size_t Sheet;
        std::string Name;
    };
    // Keyed by identity rather than by name, so different names that FileIdentityOf maps to one
    // file collide.
    std::map<TFileIdentity, TWriter> written;
    // An empty slot marks a sheet skipped in the first pass; the second pass checks inputs only
    // after every sheet's outputs are known, later sheets included.
    std::vector<std::optional<TProjectState>> states(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const TSheetJob& job = jobs[k];
        // A pipe (a shell's <(...)) can be read once, and that is the run's:
        // its picture is not known, so the font system is made in case.
        std::error_code error;
        const auto status = std::filesystem::status(job.ProjectFile, error);
        // A failed status falls through to the read, whose failure skips the sheet like any
        // unreadable project.
        if (!error && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
            plan.Metafiles = true;
            continue;
        }
        TProjectState state;
        NewProject(state);
        state.ProjectFileName = job.ProjectFile;
        try {
            if (!ReadProjectBytes(ReadProjectFileBytes(job.ProjectFile), state))
                continue;
        } catch (const EMapotvarError&) {
            continue;
        }
        const std::string extension = PictureExtension(state.PictureFileName);
        plan.Metafiles = plan.Metafiles || extension == "wmf" || extension == "emf";
        const std::string target = job.OutputFile.empty() ? state.OutputFileName : job.OutputFile;
        if (!target.empty())
            for (const std::string& name : SheetOutputFiles(job, target)) {
                // Example: sheet 0 writes a.bmp and sheet 2 writes ./a.bmp; if both map to one
                // identity, the entry keeps {0, "a.bmp"} and the clash text adds "(./a.bmp)".
                const auto [at, fresh] = written.try_emplace(FileIdentityOf(name), TWriter{k, name});
                // A sheet listing one file twice is not a clash between sheets; only a different
                // first writer counts.
                if (!fresh && at->second.Sheet != k)
                    plan.Clashes.push_back("projekty " + jobs[at->second.Sheet].ProjectFile + " a " + job.ProjectFile +
                                           " zapisují týž soubor " + at->second.Name +
                                           (name == at->second.Name ? "" : " (" + name + ")"));
            }
        states[k] = std::move(state);
    }
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (!states[k])
            continue;
        // An input that is the sheet's own output is left to its run, which refuses it before
        // writing.
        for (const TProjectInput& input : ProjectInputs(*states[k]))
            if (const auto at = written.find(FileIdentityOf(input.Name)); at != written.end() && at->second.Sheet != k)
                plan.Clashes.push_back("soubor " + at->second.Name + ", výstup projektu " + jobs[at->second.Sheet].ProjectFile +
                                       ", je " + input.What + " projektu " + jobs[k].ProjectFile);
    }
    return plan;
}

} // namespace mapotvar
