/*
 * Encodes a TOutputBitmap as a 1-bit BMP, either collected into one string (BmpFileBytes) or
 * streamed to a TAtomicFile (WriteBmp); both share EncodeBmp, which hands the header and then
 * chunks of rows to the sink it is given. Each source byte is inverted on the way, so a set bit in
 * Bits is written as 0, black, and a bitmap without pixels yields no bytes at all.
 */
#include "output/WriteBmp.h"

#include <algorithm>

#include "base/AtomicFile.h"

namespace mapotvar {

namespace {

// Little-endian, as every BMP field is; PutU32 writes the low half first.
void PutU16(std::string& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}

// Bytes 0 to 13 are the file header, 14 to 53 the 40-byte info header and 54 to 61 the two-entry
// colour table; the positive height means rows stored bottom first.
std::string BmpHeader(const TOutputBitmap& bitmap)
{
    const std::uint32_t imageSize = static_cast<std::uint32_t>(bitmap.Stride * static_cast<std::size_t>(bitmap.Height));
    std::string header(62, '\0');
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header, 2, 62 + imageSize);
    PutU32(header, 10, 62);
    PutU32(header, 14, 40);
    PutU32(header, 18, static_cast<std::uint32_t>(bitmap.Width));
    PutU32(header, 22, static_cast<std::uint32_t>(bitmap.Height));
    PutU16(header, 26, 1);
    PutU16(header, 28, 1);
    PutU32(header, 34, imageSize);
    PutU32(header, 46, 2);
    header[58] = header[59] = header[60] = static_cast<char>(0xFF); // colour 1 white; colour 0 black stays zero
    return header;
}

// Rows bottom first, a 0 bit black; bits past the width and the padding are 0.
template <typename TSink> void EncodeBmp(const TOutputBitmap& bitmap, TSink&& sink)
{
    if (bitmap.Height == 0 || bitmap.Width == 0)
        return;
    sink(BmpHeader(bitmap));
    const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width) + 7) / 8;
    const int tail = bitmap.Width % 8;
    // Keeps only bits inside the width: a width of 10 gives tail 2 and 0xFF00 >> 2 = 0x3FC0, which
    // as a byte is 0xC0, the top two bits.
    const auto lastMask = static_cast<std::uint8_t>(tail == 0 ? 0xFF : 0xFF00 >> tail);
    // Rows are handed on a few hundred kilobytes at a time; the padding stays 0.
    const std::size_t rowsAtOnce = std::max<std::size_t>(1, (std::size_t(1) << 18) / bitmap.Stride);
    std::string chunk;
    for (std::int32_t y = bitmap.Height - 1; y >= 0;) {
        // The last chunk may be short: with y at 99 and 262 rows at once, only 100 rows remain.
        const std::size_t rows = std::min<std::size_t>(rowsAtOnce, static_cast<std::size_t>(y) + 1);
        chunk.assign(rows * bitmap.Stride, '\0');
        auto* out = reinterpret_cast<std::uint8_t*>(chunk.data());
        for (std::size_t r = 0; r < rows; ++r, --y, out += bitmap.Stride) {
            const std::uint8_t* source = bitmap.Bits.data() + static_cast<std::size_t>(y) * bitmap.Stride;
            std::transform(source, source + rowBytes, out, [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
            out[rowBytes - 1] &= lastMask;
        }
        sink(chunk);
    }
}

} // namespace

std::string BmpFileBytes(const TOutputBitmap& bitmap)
{
    std::string bytes;
    EncodeBmp(bitmap, [&](const std::string& chunk) { bytes += chunk; });
    return bytes;
}

void WriteBmp(const TOutputBitmap& bitmap, TAtomicFile& file)
{
    EncodeBmp(bitmap, [&](const std::string& chunk) { file.Write(chunk); });
}

} // namespace mapotvar
