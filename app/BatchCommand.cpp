#include "app/BatchCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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
#include "app/InterruptCleanup.h"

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
    case TPolygonStatus::LineFeedsOnly:
        return "soubor " + name + " má řádky ukončené jen znakem LF; polygon potřebuje konce řádků CR LF (jako z Windows), "
               "kreslí se bez něj";
    default: return {};
    }
}

// An output being written: its temporary is removed on an interrupt, and no
// interrupt can fall between making the temporary and registering it.
class TGuardedOutput {
public:
    explicit TGuardedOutput(const std::string& name)
    {
        const auto hold = HoldInterrupts();
        File.emplace(name);
        AddInterruptCleanup(File->TemporaryName());
    }
    ~TGuardedOutput()
    {
        const auto hold = HoldInterrupts();
        RemoveInterruptCleanup(File->TemporaryName());
        File.reset();
    }
    TGuardedOutput(const TGuardedOutput&) = delete;
    TGuardedOutput& operator=(const TGuardedOutput&) = delete;

    TAtomicFile& operator*() { return *File; }
    TAtomicFile* operator->() { return &*File; }

private:
    std::optional<TAtomicFile> File;
};

constexpr const char* AuxXmlText = "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">EPSG:5514</SRS>\n</PAMDataset>\n";

const char* ExitStatusText = "Návratové kódy:\n"
                             "  0          výstup zapsán (nebo --info, --help, --version)\n"
                             "  1          chyba projektu, obrázku, výpočtu nebo zápisu; nic nebylo zapsáno\n"
                             "  2          chybné argumenty\n"
                             "  128 + N    přerušeno signálem N (130 Ctrl-C, 143 SIGTERM); předchozí výstup zůstal\n";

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
    app.set_version_flag("--version", std::string("mapotvar-batch ") + MAPOTVAR_VERSION);
    app.footer(ExitStatusText);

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
    if (options.HandleSignals) {
        BlockInterruptSignals(); // before any thread, Qt's included, starts; Qt's inherit the block
        StartInterruptWatcher();
    }

    TProjectState state;
    NewProject(state);
    state.ProjectFileName = projectFile;
    std::string bytes;
    try {
        bytes = ReadWholeFile(projectFile);
    } catch (const EFileError& error) {
        err << "mapotvar-batch: " << error.what() << "\n";
        return 1;
    }
    std::string reason;
    if (!ReadProjectBytes(bytes, state, &reason)) {
        err << "mapotvar-batch: projekt " << projectFile << " nelze přečíst: " << reason << "\n";
        return 1;
    }
    if (const std::size_t lines = ProjectLineCount(bytes); lines < 13)
        err << "mapotvar-batch: varování: projekt " << projectFile << " má jen " << lines
            << " řádků ze 13; chybějící hodnoty se čtou jako 0\n";
    if (info) {
        out << ProjectSummary(state);
        return 0;
    }

    try {
        // What the settings alone decide is checked before a gigapixel picture is decoded.
        TMapotvar T;
        T.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
        if (!T.Valid) {
            err << "mapotvar-batch: body A, B, C nedávají platnou transformaci (splývají nebo leží na přímce); nic nebylo zapsáno\n";
            return 1;
        }
        OutputSize(TRunSettings::From(state));
        const std::string target = outputFile.empty() ? state.OutputFileName : outputFile;
        if (target.empty())
            throw EFileError("Není zadán výstupní obrázek: zvolte ho v projektu nebo zadejte -o SOUBOR");

        const std::string extension = PictureExtension(state.PictureFileName);
        if ((extension == "wmf" || extension == "emf") && options.StartFonts)
            options.StartFonts();
        TPicture picture;
        const TPolygonStatus polygon = LoadProjectPicture(state, picture);
        if (const std::string problem = PolygonProblem(polygon, state.PolygonFileName); !problem.empty())
            err << "mapotvar-batch: varování: " << problem << "\n";

        const TRunSettings settings = TRunSettings::From(state);
        TProgressBar bar(err, options.ErrIsTerminal && !quiet);
        TRunReports reports;
        reports.Progress = [&](std::int32_t s, std::int32_t W) { bar.Show(s, W); };
        std::optional<TRunResult> result = TransformRaster(settings, picture, reports, options.Pass);
        bar.Finish();
        if (!result) {
            err << "mapotvar-batch: body A, B, C nedávají platnou transformaci (splývají nebo leží na přímce); nic nebylo zapsáno\n";
            return 1;
        }

        DrawAnnotations(result->Bitmap, settings, state);
        // Every file is complete on the disk before the first is renamed, and
        // the renames happen together: a failure or an interrupt leaves the
        // old set or the new one, never a new picture beside an old world file.
        std::vector<std::unique_ptr<TGuardedOutput>> files;
        files.push_back(std::make_unique<TGuardedOutput>(target));
        WriteBmp(result->Bitmap, **files.back());
        if (worldFile) {
            std::filesystem::path world(target);
            world.replace_extension(".bpw");
            files.push_back(std::make_unique<TGuardedOutput>(world.string()));
            (*files.back())->Write(WorldFileText(settings.XOd, settings.YOd, settings.PixelsPerMetre, result->Bitmap.Width));
            files.push_back(std::make_unique<TGuardedOutput>(target + ".aux.xml"));
            (*files.back())->Write(AuxXmlText);
        }
        for (auto& file : files)
            (*file)->Finish();
        {
            const auto hold = HoldInterrupts();
            for (auto& file : files)
                (*file)->Commit();
        }
        out << target << ": " << result->Bitmap.Width << " × " << result->Bitmap.Height << " bodů\n";
        return 0;
    } catch (const EMapotvarError& error) {
        err << "mapotvar-batch: " << error.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << "mapotvar-batch: nedostatek paměti\n";
        return 1;
    }
}

} // namespace mapotvar
