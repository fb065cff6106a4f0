/*
 * Keeps the canvas's table of created pens, brushes and fonts, and turns the selected ones into Qt
 * pens and brushes. Creating an object puts it in a slot. Selecting it copies it into the drawing
 * state, so deleting a selected object leaves the current pen, brush or font unchanged. MakePen
 * and MakeBrush read only that state when a shape is drawn.
 */
#include "picture/metafile/GdiCanvas.h"

#include <algorithm>

namespace mapotvar {

namespace {

// Hatch numbers above 4 all fall back to the diagonal cross.
Qt::BrushStyle HatchStyle(unsigned hatch)
{
    switch (hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
    }
}

} // namespace

void TGdiCanvas::CreateObject(std::uint32_t slot, TObject object)
{
    Objects[slot] = std::move(object);
    // A slot that a file names itself must not be handed out again by CreateObjectInFreeSlot.
    FreeBelowTop.erase(slot);
}

// The lowest free slot without scanning the table: freed slots below Top are
// kept in order, and every slot from Top up has never been taken.
std::uint32_t TGdiCanvas::CreateObjectInFreeSlot(TObject object)
{
    std::uint32_t slot;
    if (!FreeBelowTop.empty()) {
        slot = *FreeBelowTop.begin();
        FreeBelowTop.erase(FreeBelowTop.begin());
    } else {
        // Skips slots that CreateObject filled by name at or above Top. Example: with 0 and 1
        // taken, Top is 2 and 3 is named; the next creation gets 2, and the one after skips 3 and
        // gets 4.
        while (Objects.count(Top))
            ++Top;
        slot = Top++;
    }
    Objects[slot] = std::move(object);
    return slot;
}

void TGdiCanvas::SelectObject(std::uint32_t slot)
{
    const auto found = Objects.find(slot);
    // An unknown slot, or one holding an object with nothing to select, leaves the state
    // unchanged.
    if (found == Objects.end())
        return;
    if (const auto* pen = std::get_if<TPenSpec>(&found->second))
        State.Pen = *pen;
    else if (const auto* brush = std::get_if<TBrushSpec>(&found->second))
        State.Brush = *brush;
    else if (const auto* font = std::get_if<TFontSpec>(&found->second))
        State.Font = *font;
}

void TGdiCanvas::SelectStockObject(std::uint32_t stock)
{
    static const int greys[] = {255, 192, 128, 64, 0};
    // Stock numbers 0 to 4 give solid brushes stepping from white to black. 5 hides fills, 6 and 7
    // are one-pixel white and black pens, 8 draws no stroke, and the font numbers restore the
    // default font.
    if (stock <= 4) {
        State.Brush = TBrushSpec{0, QColor(greys[stock], greys[stock], greys[stock]), 0, {}};
    } else if (stock == 5) {
        State.Brush = TBrushSpec{1, Qt::white, 0, {}};
    } else if (stock == 6 || stock == 7) {
        State.Pen = TPenSpec{0, 0, stock == 6 ? Qt::white : Qt::black};
    } else if (stock == 8) {
        State.Pen = TPenSpec{5, 0, Qt::black};
    } else if (stock >= 10 && stock <= 17 && stock != 15) {
        State.Font = TFontSpec{};
    }
}

void TGdiCanvas::DeleteObject(std::uint32_t slot)
{
    // Only slots below Top join the free set; a freed slot at or above Top is found again by the
    // scan from Top. Example: with slots 0 to 2 taken and Top at 3, deleting 1 makes the next
    // creation reuse 1.
    if (Objects.erase(slot) && slot < Top)
        FreeBelowTop.insert(slot);
}

QPen TGdiCanvas::MakePen() const
{
    const unsigned style = State.Pen.Style & 0xF;
    if (style == 5)
        return Qt::NoPen;
    QPen pen(State.Pen.Colour);
    // GDI never draws a stroke thinner than one pixel.
    const double outputWidth = State.Pen.Width * Scale(LogicalToOutput());
    // The width is judged in output pixels. Below 1.5, a cosmetic one-pixel pen is used, which the
    // painter transform does not widen. Otherwise the logical width is set and the painter
    // transform scales it.
    if (outputWidth < 1.5) {
        pen.setCosmetic(true);
        pen.setWidth(1);
    } else {
        pen.setWidthF(State.Pen.Width);
    }
    switch (style) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    default: break;
    }
    switch (State.Pen.Style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap);
    }
    switch (State.Pen.Style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin);
    }
    return pen;
}

QBrush TGdiCanvas::MakeBrush() const
{
    switch (State.Brush.Style) {
    case 1: return Qt::NoBrush;
    case 2: return QBrush(State.Brush.Colour, HatchStyle(State.Brush.Hatch));
    case 3:
    // Style 5 is what the WMF pattern-brush record creates; a pattern that failed to decode falls
    // back to the plain colour.
    case 5: return State.Brush.Pattern.isNull() ? QBrush(State.Brush.Colour) : QBrush(State.Brush.Pattern);
    default: return QBrush(State.Brush.Colour);
    }
}

} // namespace mapotvar
