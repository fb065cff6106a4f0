#pragma once

// The drawing of one synthetic map sheet with its ground truth (see
// MakeCrossSheets.cpp): frame, ticks and crosses on the grid nodes, a map
// drawn through and near them, speckle and, on damaged sheets, broken arms,
// a torn corner and blots.

#include <cstdint>
#include <string>
#include <vector>

#include "PaperDistortion.h"

namespace mapotvar {

struct TSheetRecipe {
    int Scale = 1000;
    int Dpi = 508;
    bool Damaged = false;
    std::uint64_t Seed = 1;
};

struct TNode {
    double GridX = 0, GridY = 0; // the program's S-JTSK metres: X to the west, Y to the south
    TPaperPoint Paper; // mm on the map face
    TPaperPoint Picture; // true picture position (pixel centres at integers)
    char Shape = '+'; // '+' a cross, 'T' a tick on the frame, 'L' a corner of the frame
    bool Present = true; // false where the corner is torn away
    bool Damaged = false; // a broken or torn arm, or a blot beside it
};

struct TStartPoint {
    std::size_t Node = 0;
    TPaperPoint Picture; // as clicked: a few per cent of the step off
};

struct TCrossSheet {
    TSheetRecipe Recipe;
    TPaperDistortion Distortion;
    int Width = 0, Height = 0;
    double StepMetres = 0, StepMm = 100;
    double XOd = 0, XDo = 0, YOd = 0, YDo = 0;
    std::int32_t PixelsPerMetre = 0;
    double ArmMm = 0, LineMm = 0;
    std::vector<TNode> Nodes;
    std::vector<TStartPoint> RoughStart;
};

// Draws the sheet, writes it as a 1-bit Group 4 TIFF to tiffFile (through a
// temporary name) and returns its truth. Throws std::runtime_error.
TCrossSheet DrawCrossSheet(const TSheetRecipe& recipe, const std::string& tiffFile);

} // namespace mapotvar
