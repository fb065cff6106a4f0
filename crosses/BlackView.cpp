/*
 * Counts the black pixels of a rectangle in a 1-bit view, clipping it to the picture and
 * popcounting each row's masked end bytes, its whole middle bytes eight at a time, then the rest
 * singly; it also wraps a picture's mask or an output bitmap as such a view.
 */
#include "crosses/BlackView.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "picture/Picture.h"
#include "raster/OutputBitmap.h"

namespace mapotvar {

std::int64_t CountBlack(const TBlackView& view, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
{
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min(x1, view.Width);
    y1 = std::min(y1, view.Height);
    if (x0 >= x1 || y0 >= y1)
        return 0;
    // For example x0 = 3 gives firstMask 0x1F (columns 3 to 7), and x1 = 13 gives lastMask 0xF8
    // (columns 8 to 12).
    const std::int64_t firstByte = x0 >> 3, lastByte = (x1 - 1) >> 3;
    // The end bytes keep only the bits inside [x0, x1).
    const unsigned firstMask = 0xFFu >> (x0 & 7), lastMask = 0xFFu << (7 - ((x1 - 1) & 7)) & 0xFFu;
    std::int64_t count = 0;
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = view.Row(y);
        // When both ends fall in one byte, both masks apply to it at once.
        if (firstByte == lastByte) {
            count += std::popcount(static_cast<unsigned>(row[firstByte]) & firstMask & lastMask);
            continue;
        }
        count += std::popcount(static_cast<unsigned>(row[firstByte]) & firstMask);
        std::int64_t b = firstByte + 1;
        // Byte order does not matter to a word's popcount, so the unaligned copy needs no swap.
        for (; b + 8 <= lastByte; b += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + b, sizeof word);
            count += std::popcount(word);
        }
        for (; b < lastByte; ++b)
            count += std::popcount(static_cast<unsigned>(row[b]));
        count += std::popcount(static_cast<unsigned>(row[lastByte]) & lastMask);
    }
    return count;
}

TBlackView BlackViewOf(const TPicture& picture)
{
    // The view holds only a pointer into the mask, so it is good only while those bits live.
    return {picture.MaskBits, picture.MaskStride, picture.Width, picture.Height};
}

TBlackView BlackViewOf(const TOutputBitmap& bitmap)
{
    return {bitmap.Bits.data(), bitmap.Stride, bitmap.Width, bitmap.Height};
}

} // namespace mapotvar
