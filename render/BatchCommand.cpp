/*
 * Implements the mapotvar-batch command. It parses the arguments with CLI11, loads the project
 * into a fresh state, and with --info prints the summary built by ProjectSummary. Exit status is 0
 * for help, version or summary, 2 for bad arguments, and 1 for a load failure or a run without
 * --info.
 */
#include "render/BatchCommand.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <sstream>

#include "geometry/FixedText.h"
#include "project/Cp1250.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"

namespace mapotvar {

namespace {

std::string PointText(TRealPoint point) { return FixedText(point.X) + " " + FixedText(point.Y); }

void DescribeTransform(std::ostream& text, const char* title, const TMapotvar& transform)
{
    text << title << ":\n";
    // A transform that did not define prints one fixed line instead of its coefficients.
    if (!transform.Valid) {
        text << "  neplatná (body A, B, C splývají nebo leží na přímce)\n";
        return;
    }
    // The coefficients and the constant terms are printed with different precision arguments to
    // FixedText.
    text << "  X' = " << FixedText(transform.XX, 9) << " * X + " << FixedText(transform.XY, 9) << " * Y + "
         << FixedText(transform.X0, 3) << "\n";
    text << "  Y' = " << FixedText(transform.YX, 9) << " * X + " << FixedText(transform.YY, 9) << " * Y + "
         << FixedText(transform.Y0, 3) << "\n";
}

} // namespace

// File names are already UTF-8 in the state and print as they are. Point names are code page 1250
// and are converted first.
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
    // The three parallel arrays pair each picture point with its grid point and its name by index.
    for (int k = 0; k < 3; ++k)
        text << "Bod " << char('A' + k) << ": obrázek " << PointText(*pictures[k]) << "  S-JTSK "
             << PointText(*grids[k]) << (names[k]->Empty() ? "" : "  (" + Cp1250ToUtf8(names[k]->Text()) + ")") << "\n";
    text << "Ořez X:          " << FixedText(state.XOd) << " .. " << FixedText(state.XDo) << "\n";
    text << "Ořez Y:          " << FixedText(state.YOd) << " .. " << FixedText(state.YDo) << "\n";
    text << "Pixely na metr:  " << state.PixelsPerMetre << "\n";

    // The same three point pairs define both directions. The title printed for each lists first
    // the set given first to Define.
    TMapotvar gridToPicture;
    gridToPicture.Define(state.JtskA, state.JtskB, state.JtskC, state.ImgA, state.ImgB, state.ImgC);
    DescribeTransform(text, "S-JTSK -> obrázek", gridToPicture);
    TMapotvar pictureToGrid;
    pictureToGrid.Define(state.ImgA, state.ImgB, state.ImgC, state.JtskA, state.JtskB, state.JtskC);
    DescribeTransform(text, "obrázek -> S-JTSK", pictureToGrid);
    return text.str();
}

int RunBatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    CLI::App app{"Umístí naskenovaný obrázek do souřadnicové sítě S-JTSK podle projektu Mapotvar.",
                 "mapotvar-batch"};
    std::string projectFile;
    bool info = false;
    app.add_option("PROJECT", projectFile, "Soubor projektu (.mvp)")->required();
    app.add_flag("--info", info, "Jen vypíše nastavení projektu a transformaci");
    app.set_version_flag("--version", "mapotvar-batch 0.1.0");

    // The vector overload of CLI11's parse takes the arguments in reverse order and consumes them
    // from the back, so they are reversed here.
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
        // Help and version requests are caught before ParseError because CLI11 signals them as
        // exceptions too.
        return 2;
    }

    TProjectState state;
    NewProject(state);
    // The file name is set after NewProject, since the reset puts the untitled name into
    // ProjectFileName.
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
    // Without --info there is nothing further to run, so this ends with status 1.
    err << "mapotvar-batch: transformace zatím není k dispozici; použijte --info\n";
    return 1;
}

} // namespace mapotvar
