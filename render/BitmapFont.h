#pragma once

#include <cstdint>
#include <string_view>

namespace mapotvar {

class TOutputBitmap;

// The labels' font: a sans-serif bitmap font about 11 pixels high covering
// code page 1250, drawn without smoothing and the same on every machine.
struct TGlyph {
    std::uint8_t Advance;
    std::uint16_t Rows[13];
};

int TextWidth(std::string_view cp1250);
int TextHeight();

// Draws text with the top-left corner of its character cells at (x, y);
// with an opaque background the whole cell box is first filled with white.
void DrawText(TOutputBitmap& bitmap, std::int64_t x, std::int64_t y, std::string_view cp1250, bool opaque);

} // namespace mapotvar
