/*
 * The constructor checks the size and allocates zeroed rows, so a new bitmap is all white. Line
 * draws a one-pixel line by walking only the steps that fall inside the bitmap, and FillWhite
 * clears a clipped rectangle. Both write through Set, which ignores any pixel outside.
 */
#include "raster/OutputBitmap.h"

#include <algorithm>
#include <new>
#include <string>

#include "raster/RunErrors.h"

namespace mapotvar {

TOutputBitmap::TOutputBitmap(std::int32_t width, std::int32_t height) : Width(width), Height(height)
{
    if (width < 0 || height < 0)
        throw ERunError("Výstupní obrázek nelze vytvořit: záporný rozměr " + std::to_string(width) + " × " +
                        std::to_string(height) + " bodů");
    // Each row rounds up to whole 32-bit words. Width 33 gives (33 + 31) / 32 * 4 = 8 bytes, and
    // width 0 gives 0.
    Stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    // The size is computed in 64 bits, so the product cannot wrap before it is compared with the
    // allowance.
    const std::uint64_t bytes = std::uint64_t(Stride) * static_cast<std::uint64_t>(height);
    if (bytes > MemoryAllowance())
        throw ERunError("Výstupní obrázek " + std::to_string(width) + " × " + std::to_string(height) + " bodů by potřeboval " +
                        std::to_string(bytes >> 20) + " MiB paměti, více než je k dispozici. Zmenšete výslednou plochu.");
    try {
        // Zero bytes mean white pixels, since Set stores black as a set bit.
        Bits.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        throw ERunError("Pro výstupní obrázek " + std::to_string(width) + " × " + std::to_string(height) +
                        " bodů není dost paměti");
    }
}

void TOutputBitmap::Line(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2)
{
    // A zero-length line has no steps and draws nothing. Otherwise the end point itself is never
    // set.
    const std::int64_t dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0)
        return;
    // Steps along the longer axis; the other coordinate is the nearest to the
    // ideal line (exact in 128 bits). Only the steps inside the bitmap are walked.
    const bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    const std::int64_t major1 = alongX ? x1 : y1, majorDelta = alongX ? dx : dy;
    const std::int64_t minor1 = alongX ? y1 : x1, minorDelta = alongX ? dy : dx;
    const std::int64_t step = majorDelta > 0 ? 1 : -1;
    // limit is the bitmap's size along the major axis, and it bounds the range of k below.
    const std::int64_t limit = alongX ? Width : Height;
    // The steps k = 0 .. |majorDelta| - 1 (the end point is left out).
    std::int64_t first = 0, last = (majorDelta < 0 ? -majorDelta : majorDelta) - 1;
    // With step +1, major = major1 + k, so 0 ≤ major ≤ limit − 1 gives −major1 ≤ k ≤ limit − 1 −
    // major1. If first ends above last, nothing is drawn.
    if (step > 0) {
        first = std::max<std::int64_t>(first, -major1);
        last = std::min<std::int64_t>(last, limit - 1 - major1);
    } else {
        // With step −1, major = major1 − k, so major ≤ limit − 1 gives k ≥ major1 − (limit − 1),
        // and major ≥ 0 gives k ≤ major1.
        first = std::max<std::int64_t>(first, major1 - (limit - 1));
        last = std::min<std::int64_t>(last, major1);
    }
    // The products below can exceed 64 bits for far-apart end points, so they are taken in 128
    // bits.
    const __int128 span = majorDelta < 0 ? -static_cast<__int128>(majorDelta) : majorDelta;
    for (std::int64_t k = first; k <= last; ++k) {
        const std::int64_t major = major1 + step * k;
        // minor1 + round(k * minorDelta / span), halves away from the start
        const __int128 numerator = static_cast<__int128>(k) * minorDelta * 2;
        const __int128 offset = numerator >= 0 ? (numerator + span) / (2 * span) : -((-numerator + span) / (2 * span));
        const __int128 minor = minor1 + offset;
        // A minor coordinate outside the bitmap skips only that step; the walk goes on.
        if (minor < 0 || minor >= (alongX ? Height : Width))
            continue;
        if (alongX)
            Set(major, static_cast<std::int64_t>(minor), true);
        else
            Set(static_cast<std::int64_t>(minor), major, true);
    }
}

void TOutputBitmap::FillWhite(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    // The rectangle is clipped to the bitmap first. A zero or negative width or height leaves
    // right ≤ left or bottom ≤ top, so nothing is cleared.
    const std::int64_t left = std::max<std::int64_t>(x, 0), right = std::min<std::int64_t>(x + width, Width);
    const std::int64_t top = std::max<std::int64_t>(y, 0), bottom = std::min<std::int64_t>(y + height, Height);
    for (std::int64_t row = top; row < bottom; ++row)
        for (std::int64_t column = left; column < right; ++column)
            Set(column, row, false);
}

} // namespace mapotvar
