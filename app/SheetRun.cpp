/*
 * Runs one sheet from its project file to a committed set of output files, filling its record for
 * the report. The project and the settings are checked, and the output names are checked against
 * every input, before the picture is decoded. Found crosses are added when asked for, and the pass
 * is chosen by the control's transform kind. The crosses are proved on the bare output, then the
 * annotations are drawn. Every file is written to a guarded temporary and all are committed
 * together. Any failure becomes the result's line rather than an exception. SheetOutputFiles is
 * shared with planning, so both see one list of files.
 */
#include "app/SheetRun.h"

#include <bit>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/FileHash.h"
#include "app/InterruptCleanup.h"
#include "app/SheetProof.h"
#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "load/InputGuard.h"
#include "load/ProjectLoad.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"
#include "control/ControlErrors.h"
#include "control/QgisPoints.h"
#include "crosses/BlackView.h"
#include "render/PiecewiseRaster.h"
#include "render/TransformRaster.h"
#include "output/WorldFile.h"
#include "render/WriteOutput.h"

namespace mapotvar {

namespace {

// A failure of this sheet, with the text the user reads.
class ESheetError : public EMapotvarError {
public:
    using EMapotvarError::EMapotvarError;
};

// An output being written: its temporary is removed on an interrupt, and no
// interrupt can fall between making the temporary and registering it.
class TGuardedOutput {
public:
    // Interrupts are held so that no interrupt lands after the temporary exists but before the
    // cleanup list knows its name.
    explicit TGuardedOutput(const std::string& name)
    {
        const auto hold = HoldInterrupts();
        File.emplace(name);
        AddInterruptCleanup(File->TemporaryName());
    }
    // The same hold on the way out: the name leaves the cleanup list and the file object is
    // destroyed in one uninterruptible step.
    ~TGuardedOutput()
    {
        const auto hold = HoldInterrupts();
        RemoveInterruptCleanup(File->TemporaryName());
        File.reset();
    }
    // A copy would share one temporary and remove its cleanup entry twice.
    TGuardedOutput(const TGuardedOutput&) = delete;
    TGuardedOutput& operator=(const TGuardedOutput&) = delete;

    TAtomicFile& operator*() { return *File; }
    TAtomicFile* operator->() { return &*File; }

private:
    // Optional so construction and destruction of the file can both happen inside the hold.
    std::optional<TAtomicFile> File;
};

// Companion text beside a BMP written with --world-file, stating the coordinate system the BMP
// itself cannot carry.
constexpr const char* AuxXmlText = "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">EPSG:5514</SRS>\n</PAMDataset>\n";
constexpr const char* NoTransform = "body A, B, C nedávají platnou transformaci (splývají nebo leží na přímce); nic nebylo zapsáno";

// Every other status, success included, gives an empty text, which the caller takes as no warning.
std::string PolygonProblem(TPolygonStatus status, const std::string& name)
{
    switch (status) {
    case TPolygonStatus::CannotOpen: return "polygon " + name + " nelze otevřít; kreslí se bez něj";
    case TPolygonStatus::NotAPolygonFile: return "soubor " + name + " nezačíná řádkem \"# SOURADNICE\"; kreslí se bez polygonu";
    case TPolygonStatus::LineFeedsOnly:
        return "soubor " + name + " má řádky ukončené jen znakem LF; polygon potřebuje konce řádků CR LF (jako z Windows), "
               "kreslí se bez něj";
    default: return {};
    }
}

// The process clock counts every thread, the pass's workers included, and suits a sheet alone. The
// thread clock counts only the calling thread, so other sheets' work stays out.
double CpuSeconds(bool ofProcess)
{
    timespec now{};
    clock_gettime(ofProcess ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID, &now);
    // Example: 2 s and 500000000 ns give 2.5.
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Black pixels of the bitmap; the bits past a row's W-th pixel are never set.
std::int64_t BlackPixels(const TOutputBitmap& bitmap)
{
    std::int64_t count = 0;
    // Since padding bits stay clear, counting set bits over all bytes, padding included, gives
    // exactly the black pixels.
    for (const std::uint8_t byte : bitmap.Bits)
        count += std::popcount(byte);
    return count;
}

} // namespace

std::vector<std::string> SheetOutputFiles(const TSheetJob& job, const std::string& target)
{
    // The same list feeds planning and the overwrite checks, so it must match what RunSheet
    // writes: the .aux.xml only with a world file and a BMP output.
    std::vector<std::string> files{target};
    if (job.WorldFile) {
        files.push_back(WorldFileName(target));
        if (OutputFormatOf(target) == TOutputFormat::Bmp)
            files.push_back(target + ".aux.xml");
    }
    if (job.ReportBeside)
        files.push_back(ReportFileName(target));
    for (const std::string* name : {&job.Control.ExportPoints, &job.Control.ExportGcp, &job.Control.ExportMesh})
        if (!name->empty())
            files.push_back(*name);
    return files;
}

std::string OutputNameConflict(const std::string& outputFile, bool worldFile, bool reportBeside)
{
    // Example: an output whose name WorldFileName maps to itself would be replaced by its own
    // world file.
    if (worldFile && WorldFileName(outputFile) == outputFile)
        return "výstup " + outputFile + " má název světového souboru (.bpw), který by ho s --world-file přepsal";
    if (reportBeside && ReportFileName(outputFile) == outputFile)
        return "výstup " + outputFile + " má název protokolu (.json), který by ho s --report přepsal";
    return {};
}

TSheetResult RunSheet(const TSheetJob& job)
{
    TSheetResult result;
    TRunRecord& record = result.Record;
    record.ProjectFile = job.ProjectFile;
    // Tells the report which clock measured the CPU time.
    record.CpuOfProcess = job.SoleSheet;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds(job.SoleSheet);
    // Called before the report is written, so the written report has times, and again at the end
    // for the returned record.
    const auto takeTimes = [&] {
        record.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        record.CpuSeconds = CpuSeconds(job.SoleSheet) - cpuStart;
    };
    try {
        TProjectState state;
        NewProject(state);
        state.ProjectFileName = job.ProjectFile;
        const std::string bytes = ReadProjectFileBytes(job.ProjectFile);
        std::string reason;
        if (!ReadProjectBytes(bytes, state, &reason))
            throw ESheetError("projekt " + job.ProjectFile + " nelze přečíst: " + reason);
        // Only a warning: a short project still runs, with its missing values read as 0.
        if (const std::size_t lines = ProjectLineCount(bytes); lines < 13)
            result.Warnings.push_back("projekt " + job.ProjectFile + " má jen " + std::to_string(lines) +
                                      " řádků ze 13; chybějící hodnoty se čtou jako 0");
        record.TakeProject(state);

        // What the settings alone decide is checked before a gigapixel picture is decoded.
        try {
            // Control errors come before any file is touched, hence the suffix saying nothing was
            // written.
            record.Control = PrepareSheetControl(state, job.Control);
        } catch (const EMapotvarError& error) {
            throw ESheetError(std::string(error.what()) + "; nic nebylo zapsáno");
        }
        const TSheetControl& control = *record.Control;
        // A three-point transform cannot run without a valid A, B, C mapping; the message differs
        // when crosses were asked for.
        if (control.Kind == TTransformKind::Three && !record.GridToPicture.Valid)
            throw ESheetError(job.Control.CrossesStep ? std::string(ThreeWithoutAbcText) + "; nic nebylo zapsáno" : NoTransform);
        if (record.PictureToGrid.Valid)
            if (std::string warning = PlausibilityWarning(PlausibilityOf(record.PictureToGrid)); !warning.empty())
                result.Warnings.push_back(std::move(warning)); // the user decides: the sheet still runs
        if (!job.OutputFile.empty())
            state.OutputFileName = job.OutputFile; // its name chooses the format, and with it the size limit
        // The value is unused; the call is made only for the checks it runs on the output size,
        // before the picture is decoded.
        OutputSize(TRunSettings::From(state));
        const std::string target = state.OutputFileName;
        if (target.empty())
            throw ESheetError("Není zadán výstupní obrázek: zvolte ho v projektu nebo zadejte -o SOUBOR");
        if (const std::string conflict = OutputNameConflict(target, job.WorldFile, job.ReportBeside); !conflict.empty())
            throw ESheetError(conflict + "; nic nebylo zapsáno");

        // The project's inputs and the control request's inputs are both checked against every
        // file to be written, so no output replaces a file this sheet reads.
        if (const std::string clash = OutputOverwritesInput(state, SheetOutputFiles(job, target)); !clash.empty())
            throw ESheetError(clash);
        if (const std::string clash = OutputOverwritesInput(ControlInputs(job.Control), SheetOutputFiles(job, target)); !clash.empty())
            throw ESheetError(clash);
        TPicture picture;
        const TPolygonStatus polygon = LoadProjectPicture(state, picture);
        if (const std::string problem = PolygonProblem(polygon, state.PolygonFileName); !problem.empty())
            result.Warnings.push_back(problem);
        // A map of crosses and labels without the drawing looks like a result and is none.
        if (picture.Width <= 0 || picture.Height <= 0 || picture.MaskBits == nullptr)
            throw ESheetError("vstupní obrázek " + state.PictureFileName + " se nenačetl; nic nebylo zapsáno");
        record.PictureWidth = picture.Width;
        record.PictureHeight = picture.Height;
        if (job.Report)
            record.PictureSha256 = FileSha256(state.PictureFileName);
        // A failed cross search is fatal unless the three-point transform has valid points A, B, C
        // to fall back on.
        if (job.Control.CrossesStep) {
            try {
                // Several sheets at once: the search takes this sheet's share of the cores, as its pass does.
                AddFoundCrosses(*record.Control, state, job.Control, BlackViewOf(picture), job.PassThreads);
            } catch (const EControlError& error) {
                // A three-point run still has its points: it goes on, and says so.
                if (control.Kind != TTransformKind::Three || !record.GridToPicture.Valid)
                    throw ESheetError(std::string(error.what()) + "; nic nebylo zapsáno");
                // Kept in the record so the report shows why the crosses were not used.
                record.Control->CrossesProblem = error.what();
                result.Warnings.push_back(std::string("kříže: ") + error.what() + "; list se počítá z bodů A, B, C");
            }
        }

        // Taken after the -o override, so the format follows the name actually written.
        const TRunSettings settings = TRunSettings::From(state);
        TRunReports reports;
        reports.Progress = job.Progress;
        // Threads of this sheet's pass (0: one per core); several sheets at once each take fewer.
        TPassOptions pass;
        pass.Path = job.PassPath;
        pass.Threads = static_cast<int>(job.PassThreads);
        std::optional<TRunResult> run;
        // The affine and piecewise cases read control.Fit and control.Mesh, which
        // PrepareSheetControl fills for those kinds.
        switch (control.Kind) {
        case TTransformKind::Three: run = TransformRaster(settings, picture, reports, pass); break;
        case TTransformKind::Affine: run = TransformRasterWith(control.Fit->Fit.Transform, settings, picture, reports, pass); break;
        case TTransformKind::Piecewise: run = TransformRasterPiecewise(settings, control.Mesh->Mesh, picture, reports, pass); break;
        }
        // An empty run, of any kind, is reported with the A, B, C text.
        if (!run)
            throw ESheetError(NoTransform);
        record.PassName = run->PassName;
        record.Stopped = run->Stopped;
        record.Width = run->Bitmap.Width;
        record.Height = run->Bitmap.Height;
        // Counted before and after the annotations; the difference is what the annotations drew.
        if (job.Report)
            record.BlackFromPicture = BlackPixels(run->Bitmap);
        // Before the annotations: the drawn cross grid sits exactly on the nodes and would prove nothing.
        if (control.Crosses && !run->Stopped) {
            record.Proof = ProveSheetOutput(control, settings, run->Bitmap, job.PassThreads);
            result.Notes.push_back(ProofLine(*record.Proof));
        }
        DrawAnnotations(run->Bitmap, settings, state);
        if (job.Report)
            record.BlackInAll = BlackPixels(run->Bitmap);

        // Every file is complete on the disk before the first is renamed, and
        // the renames are all or none: a failure or an interrupt leaves the
        // old set or the new one, never a new picture beside an old world file.
        std::vector<std::unique_ptr<TGuardedOutput>> files;
        // The output goes first, so files.front() is the picture whose hash the report takes.
        files.push_back(std::make_unique<TGuardedOutput>(target));
        WriteOutputFile(run->Bitmap, settings, **files.back(), job.Output);
        if (job.WorldFile) {
            files.push_back(std::make_unique<TGuardedOutput>(WorldFileName(target)));
            (*files.back())->Write(WorldFileText(settings.XOd, settings.YOd, settings.PixelsPerMetre, run->Bitmap.Width));
            record.CompanionFiles.push_back(WorldFileName(target));
            if (settings.Format == TOutputFormat::Bmp) { // a GeoTIFF carries its CRS itself
                files.push_back(std::make_unique<TGuardedOutput>(target + ".aux.xml"));
                (*files.back())->Write(AuxXmlText);
                record.CompanionFiles.push_back(target + ".aux.xml");
            }
        }
        // The callers pass an empty text when an export is not asked for, so no export bytes are
        // built for it.
        const auto writeCompanion = [&](const std::string& name, const std::string& bytes) {
            if (name.empty())
                return;
            files.push_back(std::make_unique<TGuardedOutput>(name));
            (*files.back())->Write(bytes);
            record.CompanionFiles.push_back(name);
        };
        const std::vector<TRealPoint> residuals = ResidualsPx(control);
        writeCompanion(job.Control.ExportPoints, job.Control.ExportPoints.empty() ? "" : WriteQgisPointsBytes(control.Set, residuals));
        writeCompanion(job.Control.ExportGcp, job.Control.ExportGcp.empty() ? "" : WriteGdalGcpBytes(control.Set));
        writeCompanion(job.Control.ExportMesh, job.Control.ExportMesh.empty() ? "" : MeshGeoJson(control.Mesh->Mesh));
        // Every file is complete before any rename, as the all-or-none commit requires.
        for (auto& file : files)
            (*file)->Finish();
        record.OutputFile = target;
        if (job.Report)
            record.OutputSha256 = FileSha256((*files.front())->TemporaryName());
        // Set before the report is written so the written report says success; a later failure
        // resets it.
        record.Succeeded = true;
        if (job.ReportBeside) {
            takeTimes();
            // The report joins the set last, once the hashes and times it records are known, and
            // is committed with the others.
            files.push_back(std::make_unique<TGuardedOutput>(ReportFileName(target)));
            (*files.back())->Write(ReportJson(record, true));
        }
        {
            std::vector<TAtomicFile*> set;
            for (auto& file : files)
                set.push_back(&**file);
            // Held across the commit so an interrupt cannot split the renames.
            const auto hold = HoldInterrupts();
            CommitTogether(set);
        }
        result.Succeeded = true;
        // A flag means the files were written but the sheet should be looked at.
        if (!control.Flag.empty()) {
            result.Flagged = true;
            result.Warnings.push_back("list k prohlédnutí: " + control.Flag);
        }
        result.Line = target + ": " + std::to_string(record.Width) + " × " + std::to_string(record.Height) + " bodů";
    } catch (const EMapotvarError& error) {
        result.Line = error.what();
    } catch (const std::bad_alloc&) {
        result.Line = "nedostatek paměti";
    } catch (const std::exception& error) {
        // Nothing else is expected; one sheet must not end the others.
        result.Line = std::string("neočekávaná chyba: ") + error.what();
    }
    // Also undoes a success set before a commit that then threw; -1 marks counts as unknown.
    if (!result.Succeeded) {
        record.Succeeded = false;
        record.Error = result.Line;
        record.BlackFromPicture = record.BlackInAll = -1;
    }
    takeTimes();
    return result;
}

} // namespace mapotvar
