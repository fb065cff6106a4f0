/*
 * Runs the whole batch command. The parsed arguments either go to --info, which prints each
 * project's summary and control table without writing any sheet, or become one TSheetJob per
 * project. The jobs are checked together by PlanCall and are then run by RunSheets with a chosen
 * parallelism and memory budget. Progress callbacks and the per-result callback may come from
 * several threads. They share the progress bar, the per-sheet fractions and the counters, and each
 * touches them only while holding the screen mutex. The exit status follows from the counters: 1
 * for a failure or a broken standard output, otherwise FlaggedExitStatus when any sheet was
 * flagged, otherwise 0.
 */
#include "app/BatchCommand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/BatchArguments.h"
#include "app/InterruptCleanup.h"
#include "app/RunReport.h"
#include "app/SheetEstimate.h"
#include "app/SheetPlan.h"
#include "app/SheetRun.h"
#include "app/SheetScheduler.h"
#include "app/TerminalProgress.h"
#include "base/AtomicFile.h"
#include "base/Cp1250.h"
#include "base/Errors.h"
#include "control/ControlErrors.h"
#include "crosses/BlackView.h"
#include "load/ProjectLoad.h"
#include "picture/Picture.h"
#include "geometry/FixedText.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"

namespace mapotvar {

namespace {

// Used both by --info and by a sheet run when flushing out fails.
constexpr const char* BrokenOutText = "standardní výstup nelze zapsat (čtenář skončil?); hotové výstupy zůstaly";

std::string PointText(TRealPoint point) { return FixedText(point.X) + " " + FixedText(point.Y); }

// Prints the two affine equations, with 9 decimals for the coefficients and 3 for the offsets, or
// a single line when the transform is not valid.
void DescribeTransform(std::ostream& text, const char* title, const TMapotvar& transform)
{
    text << title << ":\n";
    if (!transform.Valid) {
        text << "  neplatná (body A, B, C splývají nebo leží na přímce)\n";
        return;
    }
    text << "  X' = " << FixedText(transform.XX, 9) << " * X + " << FixedText(transform.XY, 9) << " * Y + "
         << FixedText(transform.X0, 3) << "\n";
    text << "  Y' = " << FixedText(transform.YX, 9) << " * X + " << FixedText(transform.YY, 9) << " * Y + "
         << FixedText(transform.Y0, 3) << "\n";
}

// --info: each project's settings; 1 when one cannot be read, FlaggedExitStatus when one passes --max-mxy.
int PrintInfo(const std::vector<std::string>& projects, const TControlRequest& request, std::ostream& out, std::ostream& err)
{
    int status = 0;
    bool flagged = false;
    for (std::size_t k = 0; k < projects.size(); ++k) {
        const std::string& projectFile = projects[k];
        // Each project starts from a fresh state, so nothing carries over from the previous one.
        TProjectState state;
        NewProject(state);
        state.ProjectFileName = projectFile;
        std::string bytes, reason;
        try {
            // A read failure marks the status 1 and moves on, so the other projects are still
            // shown.
            bytes = ReadProjectFileBytes(projectFile);
        } catch (const EFileError& error) {
            err << "mapotvar-batch: " << error.what() << "\n";
            status = 1;
            continue;
        }
        if (!ReadProjectBytes(bytes, state, &reason)) {
            err << "mapotvar-batch: projekt " << projectFile << " nelze přečíst: " << reason << "\n";
            status = 1;
            continue;
        }
        // The project is still shown; the warning goes to err so that out holds only the
        // summaries.
        if (const std::size_t lines = ProjectLineCount(bytes); lines < 13)
            err << "mapotvar-batch: varování: projekt " << projectFile << " má jen " << lines
                << " řádků ze 13; chybějící hodnoty se čtou jako 0\n";
        // Summaries after the first are separated by a blank line.
        if (k > 0)
            out << "\n";
        out << ProjectSummary(state);
        TMapotvar pictureToGrid;
        pictureToGrid.Define(state.ImgA, state.ImgB, state.ImgC, state.JtskA, state.JtskB, state.JtskC);
        if (pictureToGrid.Valid)
            if (const std::string warning = PlausibilityWarning(PlausibilityOf(pictureToGrid)); !warning.empty())
                err << "mapotvar-batch: varování: " << projectFile << ": " << warning << "\n";
        try {
            // A copy is used, so the caller's request is unchanged; leave-one-out figures are
            // always wanted in the shown table.
            TControlRequest shown = request;
            shown.LeaveOneOut = true;
            TSheetControl control = PrepareSheetControl(state, shown);
            if (request.CrossesStep) {
                TPicture picture;
                LoadProjectPicture(state, picture);
                if (picture.Width <= 0 || picture.Height <= 0 || picture.MaskBits == nullptr)
                    throw EControlError("vstupní obrázek " + state.PictureFileName + " se nenačetl; kříže nelze hledat");
                // The grid-to-picture transform from A, B and C; whether it is valid decides if a
                // failed cross search may fall back to the three points.
                TMapotvar start;
                start.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
                try {
                    AddFoundCrosses(control, state, shown, BlackViewOf(picture));
                } catch (const EControlError& error) {
                    // As a run: a three-point sheet goes on from A, B and C.
                    if (control.Kind != TTransformKind::Three || !start.Valid)
                        throw;
                    control.CrossesProblem = error.what();
                    err << "mapotvar-batch: varování: " << projectFile << ": kříže: " << error.what()
                        << "; list se počítá z bodů A, B, C\n";
                }
                if (control.Kind == TTransformKind::Three && !start.Valid)
                    err << "mapotvar-batch: varování: " << projectFile << ": " << ThreeWithoutAbcText << "\n";
                out << CrossesLine(control);
            }
            out << ControlTable(control);
            if (!control.Flag.empty()) {
                err << "mapotvar-batch: varování: " << projectFile << ": list k prohlédnutí: " << control.Flag << "\n";
                flagged = true;
            }
        } catch (const EMapotvarError& error) {
            err << "mapotvar-batch: " << projectFile << ": " << error.what() << "\n";
            status = 1;
        }
    }
    // For example, a flagged project with no failures gives 3, while any status of 1 wins over a
    // flag.
    return status == 0 && flagged ? FlaggedExitStatus : status;
}

} // namespace

// Both transforms are defined from the same three point pairs in opposite directions; point names
// are converted from code page 1250 to UTF-8, and an empty name is left out.
std::string ProjectSummary(const TProjectState& state)
{
    std::ostringstream text;
    text << "Projekt:         " << state.ProjectFileName << "\n";
    text << "Vstupní obrázek: " << state.PictureFileName << "\n";
    text << "Výstupní obr.:   " << state.OutputFileName << "\n";
    text << "Polygon:         " << state.PolygonFileName << "\n";
    // Pointer arrays let one loop print A, B and C in order.
    const TRealPoint* pictures[] = {&state.ImgA, &state.ImgB, &state.ImgC};
    const TRealPoint* grids[] = {&state.JtskA, &state.JtskB, &state.JtskC};
    const TShortText* names[] = {&state.NameA, &state.NameB, &state.NameC};
    for (int k = 0; k < 3; ++k)
        text << "Bod " << char('A' + k) << ": obrázek " << PointText(*pictures[k]) << "  S-JTSK "
             << PointText(*grids[k]) << (names[k]->Empty() ? "" : "  (" + Cp1250ToUtf8(names[k]->Text()) + ")") << "\n";
    text << "Ořez X:          " << FixedText(state.XOd) << " .. " << FixedText(state.XDo) << "\n";
    text << "Ořez Y:          " << FixedText(state.YOd) << " .. " << FixedText(state.YDo) << "\n";
    text << "Pixely na metr:  " << state.PixelsPerMetre << "\n";

    TMapotvar gridToPicture;
    gridToPicture.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
    DescribeTransform(text, "S-JTSK -> obrázek", gridToPicture);
    TMapotvar pictureToGrid;
    pictureToGrid.Define(state.ImgA, state.ImgB, state.ImgC, state.JtskA, state.JtskB, state.JtskC);
    DescribeTransform(text, "obrázek -> S-JTSK", pictureToGrid);
    // Plausibility figures are printed only when the picture-to-grid transform is valid.
    if (pictureToGrid.Valid) {
        const TPlausibility figures = PlausibilityOf(pictureToGrid);
        text << "Věrohodnost bodů A, B, C" << (BeyondLimits(figures) ? " (MIMO MEZE)" : "") << ":\n";
        text << PlausibilityText(figures, "  ");
    }
    return text.str();
}

int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const TBatchOptions& options)
{
    // A null options.In means std::cin.
    const TParsedArguments parsed = ParseBatchArguments(arguments, options.In ? *options.In : std::cin, out, err);
    if (!parsed.Arguments)
        return parsed.ExitStatus;
    const TBatchArguments& batch = *parsed.Arguments;
    // An output name that clashes with the world file or report names is refused with 2 before any
    // signal handling or thread starts.
    if (!batch.OutputFile.empty())
        if (const std::string conflict = OutputNameConflict(batch.OutputFile, batch.WorldFile, batch.ReportBeside); !conflict.empty()) {
            err << "mapotvar-batch: " << conflict << "\n";
            return 2;
        }
    if (options.HandleSignals) {
        BlockInterruptSignals(); // before any thread, Qt's included, starts; Qt's inherit the block
        StartInterruptWatcher();
        // With SIGPIPE ignored, a reader that left shows up as a failed flush, which both paths
        // below check.
        IgnoreBrokenPipes();
    }
    if (batch.Info) {
        const int status = PrintInfo(batch.Projects, batch.Control, out, err);
        // A failed flush turns any status into 1.
        if (out.flush())
            return status;
        err << "mapotvar-batch: " << BrokenOutText << "\n";
        return 1;
    }

    const std::size_t count = batch.Projects.size();
    const bool several = count > 1;
    // hardware_concurrency may report 0; at least one core is assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Never more sheets at once than there are sheets. For example, with -j absent, 8 cores and 3
    // projects this gives 3, and -j 4 with 10 projects gives 4.
    const unsigned parallel = static_cast<unsigned>(std::min<std::size_t>(batch.Jobs ? batch.Jobs : cores, count));

    std::mutex screen; // the progress line and the result lines, one writer at a time
    TProgressBar bar(err, options.ErrIsTerminal && !batch.Quiet);
    // Each sheet's fraction done, from 0 to 1; their sum against count drives the bar when several
    // sheets run.
    std::vector<double> fractionDone(count, 0.0);
    std::size_t finishedCount = 0, failedCount = 0, flaggedCount = 0;
    const auto showProgress = [&] {
        double done = 0;
        for (const double fraction : fractionDone)
            done += fraction;
        // Called only with screen held, since it reads fractionDone and finishedCount.
        bar.Show(done, double(count), std::to_string(finishedCount) + "/" + std::to_string(count) + " listů");
    };

    std::vector<TSheetJob> jobs(count);
    for (std::size_t k = 0; k < count; ++k) {
        TSheetJob& job = jobs[k];
        job.ProjectFile = batch.Projects[k];
        job.OutputFile = batch.OutputFile;
        job.WorldFile = batch.WorldFile;
        // Any other text falls to Group4, which is what the default "g4" means.
        job.Output.Compression = batch.Compression == "deflate" ? TTiffCompression::Deflate
                                 : batch.Compression == "none"  ? TTiffCompression::None
                                                                : TTiffCompression::Group4;
        // Either report form makes the sheet build its report; ReportBeside alone decides whether
        // a file is written beside the output.
        job.Report = batch.ReportBeside || batch.ReportLines;
        job.ReportBeside = batch.ReportBeside;
        job.SoleSheet = parallel == 1;
        // One sheet takes every core; several share them.
        job.PassThreads = parallel == 1 ? 0 : std::max(1u, cores / parallel);
        job.PassPath = options.Pass.Path;
        job.Control = batch.Control;
        // Leave-one-out figures are computed only when a report will carry them.
        job.Control.LeaveOneOut = job.Report;
        // k is captured by value and all else by reference; these locals outlive RunSheets. A
        // single sheet shows its raw progress, while several each store a fraction, with W of 0
        // guarded against division by zero.
        job.Progress = [&, k](std::int32_t s, std::int32_t W) {
            const std::lock_guard<std::mutex> hold(screen);
            if (!several) {
                bar.Show(s, W);
                return;
            }
            fractionDone[k] = W > 0 ? double(s) / W : 0;
            showProgress();
        };
    }

    // Refused whole, before any sheet runs: which of two outputs would stay,
    // or which version of an input a sheet would read, would depend on -j.
    const TCallPlan plan = PlanCall(jobs);
    // Every clash is printed before the run is refused, not only the first.
    for (const std::string& clash : plan.Clashes)
        err << "mapotvar-batch: " << clash << "\n";
    if (!plan.Clashes.empty()) {
        err << "mapotvar-batch: žádný list nebyl spuštěn\n";
        return 2;
    }
    // Made once, here on the main thread, before any sheet's thread starts.
    if (plan.Metafiles && options.StartFonts)
        options.StartFonts();

    TSchedule schedule;
    schedule.Parallel = parallel;
    // Shared with the scheduler through Cancelled; once set, no further sheet starts.
    std::atomic<bool> outputBroken{false}; // a reader that went away: no further sheet starts
    schedule.Cancelled = &outputBroken;
    // A memory budget and per-sheet estimates are needed only when sheets run at the same time.
    if (parallel > 1) {
        schedule.MemoryBudget = SheetMemoryBudget();
        schedule.Estimate = [](const TSheetJob& job) { return EstimateSheetBytes(job.ProjectFile); };
    }
    const auto begin = std::chrono::steady_clock::now();
    RunSheets(jobs, schedule, [&](std::size_t k, TSheetResult& result) {
        const std::lock_guard<std::mutex> hold(screen);
        // The bar is cleared first so that message lines are not written over it.
        bar.Clear();
        const std::string which = several ? batch.Projects[k] + ": " : "";
        for (const std::string& warning : result.Warnings)
            err << "mapotvar-batch: varování: " << which << warning << "\n";
        for (const std::string& note : result.Notes)
            err << "mapotvar-batch: " << which << note << "\n";
        if (result.Succeeded)
            (batch.ReportLines ? err : out) << result.Line << "\n";
        else
            err << "mapotvar-batch: " << which << result.Line << "\n";
        if (batch.ReportLines)
            out << ReportJson(result.Record, false) << "\n";
        // out is flushed after each result so a departed reader is noticed early; the message is
        // written only once.
        if (!out.flush() && !outputBroken) {
            outputBroken = true;
            err << "mapotvar-batch: " << BrokenOutText << (count > 1 ? "; další listy se nespustí" : "") << "\n";
        }
        ++finishedCount;
        failedCount += result.Succeeded ? 0 : 1;
        flaggedCount += result.Flagged ? 1 : 0;
        // A finished sheet counts as fully done, whatever its last progress call reported.
        fractionDone[k] = 1;
        if (several)
            showProgress();
    });
    bar.Clear();
    if (several) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        err << "mapotvar-batch: zapsáno " << finishedCount - failedCount << " z " << count << " listů";
        if (failedCount > 0)
            err << ", " << failedCount << " selhalo";
        if (flaggedCount > 0)
            err << ", " << flaggedCount << " k prohlédnutí";
        // Sheets not started, after a broken output stopped the schedule.
        if (finishedCount < count)
            err << ", " << count - finishedCount << " nespuštěno";
        err << " (" << FixedText(seconds, 1) << " s, " << parallel << " současně)\n";
    }
    // A failure or a broken output outranks a flag.
    if (failedCount > 0 || outputBroken)
        return 1;
    return flaggedCount > 0 ? FlaggedExitStatus : 0;
}

} // namespace mapotvar
