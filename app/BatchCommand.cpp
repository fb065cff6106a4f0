#include "app/BatchCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <unistd.h>

#include "geometry/FixedText.h"
#include "base/Cp1250.h"
#include "project/ProjectFile.h"
#include "base/AtomicFile.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"
#include "project/PolygonFile.h"
#include "load/ProjectLoad.h"
#include "project/ProjectState.h"
#include "render/TransformRaster.h"
#include "render/WriteOutput.h"

namespace mapotvar {

namespace {

std::string PointText(TRealPoint point) { return FixedText(point.X) + " " + FixedText(point.Y); }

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

} // namespace

std::string ProjectSummary(const TProjectState& state)
{
    std::ostringstream text;
    text << "Projekt:         " << state.ProjectFileName << "\n";
    text << "Vstupní obrázek: " << state.PictureFileName << "\n";
    text << "Výstupní obr.:   " << state.OutputFileName << "\n";
    text << "Polygon:         " << state.PolygonFileName << "\n";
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
    return text.str();
}

namespace {

// The temporary file being written, for the signal handler to remove.
char InterruptCleanupPath[4096];

extern "C" void OnInterrupt(int signal)
{
    if (InterruptCleanupPath[0] != 0)
        unlink(InterruptCleanupPath);
    _exit(128 + signal);
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Blocks the two signals while the name of a temporary file is being set or cleared.
class TSignalsHeld {
public:
    TSignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, &Previous);
    }
    ~TSignalsHeld() { sigprocmask(SIG_SETMASK, &Previous, nullptr); }

private:
    sigset_t Previous;
};

void SetInterruptCleanup(const std::string& path)
{
    TSignalsHeld held;
    std::snprintf(InterruptCleanupPath, sizeof InterruptCleanupPath, "%s", path.c_str());
}

class TProgressBar {
public:
    TProgressBar(std::ostream& err, bool enabled) : Err(err), Enabled(enabled), Begin(std::chrono::steady_clock::now()) {}

    void Show(std::int32_t done, std::int32_t total)
    {
        if (!Enabled || total <= 0)
            return;
        const double fraction = std::clamp(double(done) / total, 0.0, 1.0);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
        const int filled = static_cast<int>(fraction * 30);
        char line[160];
        if (fraction > 0.01) {
            const long left = std::lround(elapsed / fraction - elapsed);
            std::snprintf(line, sizeof line, "\r[%-30s] %3d %%  zbývá %ld:%02ld ", std::string(filled, '#').c_str(),
                          static_cast<int>(fraction * 100), left / 60, left % 60);
        } else {
            std::snprintf(line, sizeof line, "\r[%-30s] %3d %%", std::string(filled, '#').c_str(), static_cast<int>(fraction * 100));
        }
        Err << line << std::flush;
        Shown = true;
    }

    void Finish()
    {
        if (Shown)
            Err << "\r" << std::string(60, ' ') << "\r" << std::flush;
    }

private:
    std::ostream& Err;
    bool Enabled;
    bool Shown = false;
    std::chrono::steady_clock::time_point Begin;
};

std::string PolygonProblem(TPolygonStatus status, const std::string& name)
{
    switch (status) {
    case TPolygonStatus::CannotOpen: return "polygon " + name + " nelze otevřít; kreslí se bez něj";
    case TPolygonStatus::NotAPolygonFile: return "soubor " + name + " nezačíná řádkem \"# SOURADNICE\"; kreslí se bez polygonu";
    default: return {};
    }
}

void WriteTextAtomically(const std::string& name, const std::string& text)
{
    TAtomicFile file(name);
    SetInterruptCleanup(file.TemporaryName());
    file.Write(text);
    file.Commit();
    SetInterruptCleanup("");
}

} // namespace

int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const TBatchOptions& options)
{
    CLI::App app{"Umístí naskenovanou kresbu do souřadnicové sítě S-JTSK podle projektu Mapotvar a zapíše\n"
                 "jednobitový obrázek BMP s křížky souřadnicové sítě, body a liniemi polygonu.",
                 "mapotvar-batch"};
    std::string projectFile, outputFile;
    bool info = false, quiet = false, worldFile = false;
    app.add_option("PROJECT", projectFile, "Soubor projektu (.mvp)")->required();
    app.add_option("-o,--output", outputFile, "Zapsat výstup do tohoto souboru místo výstupního souboru projektu");
    app.add_flag("-q,--quiet", quiet, "Nezobrazovat průběh");
    app.add_flag("--world-file", worldFile, "Zapsat též georeferenci (soubor .bpw a .aux.xml, EPSG:5514)");
    app.add_flag("--info", info, "Jen vypsat nastavení projektu a transformaci");
    app.set_version_flag("--version", "mapotvar-batch 0.1.0");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        out << app.version() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        err << "mapotvar-batch: " << error.what() << "\n";
        return 2;
    }
    if (options.HandleSignals)
        InstallSignalHandlers();

    TProjectState state;
    NewProject(state);
    state.ProjectFileName = projectFile;
    std::string reason;
    if (!ReadProjectFile(state, &reason)) {
        err << "mapotvar-batch: Nepodařilo se načíst soubor " << projectFile << ": " << reason << "\n";
        return 1;
    }
    if (info) {
        out << ProjectSummary(state);
        return 0;
    }

    try {
        TPicture picture;
        const TPolygonStatus polygon = LoadProjectPicture(state, picture);
        if (const std::string problem = PolygonProblem(polygon, state.PolygonFileName); !problem.empty())
            err << "mapotvar-batch: varování: " << problem << "\n";

        const std::string target = outputFile.empty() ? state.OutputFileName : outputFile;
        if (target.empty())
            throw EFileError("Není zadán výstupní obrázek: zvolte ho v projektu nebo zadejte -o SOUBOR");

        const TRunSettings settings = TRunSettings::From(state);
        TProgressBar bar(err, options.ErrIsTerminal && !quiet);
        TRunReports reports;
        reports.Progress = [&](std::int32_t s, std::int32_t W) { bar.Show(s, W); };
        std::optional<TRunResult> result = TransformRaster(settings, picture, reports);
        bar.Finish();
        if (!result) {
            err << "mapotvar-batch: body A, B, C nedávají platnou transformaci (splývají nebo leží na přímce); nic nebylo zapsáno\n";
            return 1;
        }

        DrawAnnotations(result->Bitmap, settings, state);
        {
            TAtomicFile file(target);
            SetInterruptCleanup(file.TemporaryName());
            WriteBmp(result->Bitmap, file);
            file.Commit();
            SetInterruptCleanup("");
        }
        if (worldFile) {
            std::filesystem::path world(target);
            world.replace_extension(".bpw");
            WriteTextAtomically(world.string(), WorldFileText(settings.XOd, settings.YOd, settings.PixelsPerMetre,
                                                              result->Bitmap.Width));
            WriteTextAtomically(target + ".aux.xml",
                                "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">EPSG:5514</SRS>\n</PAMDataset>\n");
        }
        out << target << ": " << result->Bitmap.Width << " × " << result->Bitmap.Height << " bodů\n";
        return 0;
    } catch (const EMapotvarError& error) {
        SetInterruptCleanup("");
        err << "mapotvar-batch: " << error.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        SetInterruptCleanup("");
        err << "mapotvar-batch: nedostatek paměti\n";
        return 1;
    }
}

} // namespace mapotvar
