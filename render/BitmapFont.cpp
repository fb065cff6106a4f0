/*
 * Measures and draws code-page-1250 text with the glyph table, one glyph per byte. Each glyph row
 * is 16 bits with its leftmost column in the highest bit, and Advance moves the pen right.
 */
#include "render/BitmapFont.h"

#include "raster/OutputBitmap.h"

namespace mapotvar {

namespace {
#include "render/BitmapFontGlyphs.inc"

const TGlyph& GlyphOf(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes below 0x20 draw as '?'. Any other byte indexes the table at byte − 0x20, from
    // 0 up to 223 for 0xFF.
    return byte < 0x20 ? Glyphs['?' - 0x20] : Glyphs[byte - 0x20];
}
} // namespace

int TextWidth(std::string_view cp1250)
{
    int width = 0;
    for (char c : cp1250)
        width += GlyphOf(c).Advance;
    return width;
}

int TextHeight() { return GlyphCellHeight; }

void DrawText(TOutputBitmap& bitmap, std::int64_t x, std::int64_t y, std::string_view cp1250, bool opaque)
{
    // The white box is TextWidth by GlyphCellHeight, the same width the pen advances, and is
    // filled before any glyph bit is set.
    if (opaque)
        bitmap.FillWhite(x, y, TextWidth(cp1250), GlyphCellHeight);
    for (char c : cp1250) {
        const TGlyph& glyph = GlyphOf(c);
        // All 16 columns are tested, so set bits beyond Advance can reach into the next
        // character's cell.
        for (int row = 0; row < GlyphCellHeight; ++row)
            for (int column = 0; column < 16; ++column)
                if (glyph.Rows[row] & (0x8000u >> column))
                    bitmap.Set(x + column, y + row, true);
        // x is a by-value parameter, so moving the pen here does not change the caller's value.
        x += glyph.Advance;
    }
}

} // namespace mapotvar
