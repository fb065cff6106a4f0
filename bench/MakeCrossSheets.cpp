// Makes a synthetic S-JTSK map sheet for the cross-finding benchmark: a 1-bit
// Group 4 TIFF, projects beside it and NAME.truth.json with every grid node's
// true picture position. A 1:1000 sheet is a 500 x 400 m map face (50 x 40 cm
// of paper), a 1:2000 sheet 1250 x 1000 m (62.5 x 50 cm); a cross every 10 cm
// of paper. Everything is drawn through the paper's distortion, so a cross's
// truth is exactly the distortion of its node.
//
//   mapotvar-bench-crosses FOLDER SCALE DPI clean|damaged SEED rough|frame|both
//   mapotvar-bench-crosses --load PICTURE      (loads a picture and exits: the
//                                               benchmark's measure of loading)
//
// Writes FOLDER/NAME.tif, NAME.truth.json and NAME.rough.mvp and/or
// NAME.frame.mvp, NAME = s1000-508dpi-clean-1. "rough": A, B, C on three
// crosses far apart, a few per cent of the step off; "frame": A, B, C all 0.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "CrossSheetDrawing.h"
#include "picture/Picture.h"
#include "project/ProjectFile.h"

using namespace mapotvar;
namespace fs = std::filesystem;

namespace {

std::string Real(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string Pair(double a, double b)
{
    return "[" + Real(a) + ", " + Real(b) + "]";
}

void WriteText(const fs::path& name, const std::string& text)
{
    const fs::path temporary = name.string() + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + temporary.string());
    fs::rename(temporary, name);
}

std::string TruthJson(const TCrossSheet& sheet, const std::string& pictureName)
{
    const TPaperDistortion& d = sheet.Distortion;
    std::string json = "{\n";
    json += "  \"picture\": \"" + pictureName + "\",\n";
    json += "  \"width\": " + std::to_string(sheet.Width) + ", \"height\": " + std::to_string(sheet.Height) + ",\n";
    json += "  \"scale\": " + std::to_string(sheet.Recipe.Scale) + ", \"dpi\": " + std::to_string(sheet.Recipe.Dpi) + ",\n";
    json += "  \"damage\": \"" + std::string(sheet.Recipe.Damaged ? "damaged" : "clean")
        + "\", \"seed\": " + std::to_string(sheet.Recipe.Seed) + ",\n";
    json += "  \"step_m\": " + Real(sheet.StepMetres) + ", \"step_px\": " + Real(sheet.StepMm * d.DotsPerMm) + ",\n";
    json += "  \"crop\": {\"x_from\": " + Real(sheet.XOd) + ", \"x_to\": " + Real(sheet.XDo)
        + ", \"y_from\": " + Real(sheet.YOd) + ", \"y_to\": " + Real(sheet.YDo) + "},\n";
    json += "  \"pixels_per_metre\": " + std::to_string(sheet.PixelsPerMetre) + ",\n";
    json += "  \"arm_mm\": " + Real(sheet.ArmMm) + ", \"line_mm\": " + Real(sheet.LineMm) + ",\n";
    json += "  \"distortion\": {\"shrink_x\": " + Real(d.ShrinkX) + ", \"shrink_y\": " + Real(d.ShrinkY)
        + ", \"warp_mm\": " + Real(d.WarpMm) + ", \"turn_degrees\": " + Real(d.TurnDegrees) + ", \"dots_per_mm\": "
        + Real(d.DotsPerMm) + ", \"centre\": " + Pair(d.CentreX, d.CentreY) + ", \"local_shifts\": [";
    for (std::size_t k = 0; k < d.Shifts.size(); ++k)
        json += std::string(k ? ", " : "") + "{\"centre_mm\": " + Pair(d.Shifts[k].Centre.X, d.Shifts[k].Centre.Y)
            + ", \"sigma_mm\": " + Real(d.Shifts[k].Sigma) + ", \"shift_mm\": " + Pair(d.Shifts[k].Dx, d.Shifts[k].Dy)
            + "}";
    json += "]},\n";
    json += "  \"rough_start\": [";
    for (std::size_t k = 0; k < sheet.RoughStart.size(); ++k) {
        const TStartPoint& s = sheet.RoughStart[k];
        const TNode& node = sheet.Nodes[s.Node];
        json += std::string(k ? ", " : "") + "{\"point\": \"" + std::string(1, static_cast<char>('A' + k))
            + "\", \"grid\": " + Pair(node.GridX, node.GridY) + ", \"picture\": " + Pair(s.Picture.X, s.Picture.Y)
            + "}";
    }
    json += "],\n  \"nodes\": [\n";
    for (std::size_t k = 0; k < sheet.Nodes.size(); ++k) {
        const TNode& n = sheet.Nodes[k];
        json += "    {\"grid\": " + Pair(n.GridX, n.GridY) + ", \"picture\": " + Pair(n.Picture.X, n.Picture.Y)
            + ", \"present\": " + (n.Present ? "true" : "false") + ", \"shape\": \"" + std::string(1, n.Shape)
            + "\", \"damaged\": " + (n.Damaged ? "true" : "false") + "}" + (k + 1 < sheet.Nodes.size() ? ",\n" : "\n");
    }
    json += "  ]\n}\n";
    return json;
}

void WriteProject(const TCrossSheet& sheet, const fs::path& folder, const std::string& name, bool rough)
{
    TProjectState state;
    NewProject(state);
    const std::string start = rough ? "rough" : "frame";
    state.ProjectFileName = (folder / (name + "." + start + ".mvp")).string();
    state.PictureFileName = (folder / (name + ".tif")).string();
    state.OutputFileName = (folder / (name + "." + start + ".out.bmp")).string();
    if (rough) {
        TRealPoint* pictures[] = { &state.ImgA, &state.ImgB, &state.ImgC };
        TRealPoint* grids[] = { &state.JtskA, &state.JtskB, &state.JtskC };
        for (std::size_t k = 0; k < 3; ++k) {
            const TNode& node = sheet.Nodes[sheet.RoughStart[k].Node];
            *pictures[k] = { sheet.RoughStart[k].Picture.X, sheet.RoughStart[k].Picture.Y };
            *grids[k] = { node.GridX, node.GridY };
        }
    }
    state.XOd = sheet.XOd, state.XDo = sheet.XDo, state.YOd = sheet.YOd, state.YDo = sheet.YDo;
    state.PixelsPerMetre = sheet.PixelsPerMetre;
    WriteProjectFile(state);
}

int Usage()
{
    std::fprintf(stderr,
        "usage: mapotvar-bench-crosses FOLDER SCALE(1000|2000) DPI(400|508|600) clean|damaged SEED rough|frame|both\n"
        "       mapotvar-bench-crosses --load PICTURE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--load") {
        try {
            const TPicture picture = LoadPicture(argv[2]);
            std::printf("%d x %d\n", picture.Width, picture.Height);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "mapotvar-bench-crosses: %s\n", error.what());
            return 1;
        }
    }
    if (argc != 7)
        return Usage();
    TSheetRecipe recipe;
    recipe.Scale = std::atoi(argv[2]);
    recipe.Dpi = std::atoi(argv[3]);
    const std::string damage = argv[4], start = argv[6];
    recipe.Damaged = damage == "damaged";
    recipe.Seed = std::strtoull(argv[5], nullptr, 10);
    if ((recipe.Scale != 1000 && recipe.Scale != 2000) || recipe.Dpi < 100 || recipe.Dpi > 1200
        || (damage != "clean" && !recipe.Damaged) || (start != "rough" && start != "frame" && start != "both"))
        return Usage();
    // Text needs the font database, which needs a platform; none is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    try {
        const fs::path folder = fs::absolute(argv[1]);
        fs::create_directories(folder);
        const std::string name = "s" + std::to_string(recipe.Scale) + "-" + std::to_string(recipe.Dpi) + "dpi-" + damage
            + "-" + std::to_string(recipe.Seed);
        const TCrossSheet sheet = DrawCrossSheet(recipe, (folder / (name + ".tif")).string());
        if (start != "frame")
            WriteProject(sheet, folder, name, true);
        if (start != "rough")
            WriteProject(sheet, folder, name, false);
        // The truth comes last: the benchmark takes a sheet with its truth as complete.
        WriteText(folder / (name + ".truth.json"), TruthJson(sheet, name + ".tif"));
        std::size_t present = 0;
        for (const TNode& node : sheet.Nodes)
            present += node.Present;
        std::printf("%s: %d x %d, %zu nodes (%zu present)\n", name.c_str(), sheet.Width, sheet.Height,
            sheet.Nodes.size(), present);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mapotvar-bench-crosses: %s\n", error.what());
        return 1;
    }
    return 0;
}
