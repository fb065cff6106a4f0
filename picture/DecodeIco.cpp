/*
 * Decodes an ICO file by choosing one image from its directory and passing that image to the PNG
 * or DIB decoder. The header is checked first: the reserved word must be zero, the type must be an
 * icon rather than a cursor, the count must be nonzero, and the directory must fit in the file.
 * Each 16-byte entry's data range is checked against the file. The entry with the largest area is
 * kept, with ties broken by the greater bit depth. A PNG entry goes to DecodeIconPngEntry, and any
 * other entry goes to DecodeDib with the Icon option set.
 */
#include <string>

#include "picture/IconPngEntry.h"
#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

// These are little-endian readers with no bounds check of their own. Each call below comes after a
// size test that covers the bytes it reads.
unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }
std::uint32_t U16(std::string_view b, std::size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }
std::uint32_t U32(std::string_view b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

struct TIconEntry {
    std::int64_t Width = 0, Height = 0;
    int BitCount = 0;
    std::string_view Data;
};

bool IsPng(std::string_view data) { return data.size() >= 8 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

} // namespace

QImage DecodeIco(std::string_view bytes)
{
    if (bytes.size() < 6)
        Fail("soubor je příliš krátký pro ikonu");
    if (U16(bytes, 0) != 0 || (U16(bytes, 2) != 1 && U16(bytes, 2) != 2))
        Fail("soubor není ikona ICO");
    if (U16(bytes, 2) == 2)
        Fail("soubor je kurzor, ne ikona");
    const std::size_t count = U16(bytes, 4);
    if (count == 0)
        Fail("ikona neobsahuje žádný obrázek");
    if (bytes.size() < 6 + 16 * count)
        Fail("adresář ikony je zkrácený");

    // The largest image, then the deepest: the one that shows most of the drawing.
    TIconEntry best;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 6 + 16 * k;
        TIconEntry entry;
        // A width or height byte of 0 stands for 256, so a 256 x 256 entry ranks above a 128 x 128
        // one.
        entry.Width = Byte(bytes, at) == 0 ? 256 : Byte(bytes, at);
        entry.Height = Byte(bytes, at + 1) == 0 ? 256 : Byte(bytes, at + 1);
        entry.BitCount = static_cast<int>(U16(bytes, at + 6));
        const std::uint64_t size = U32(bytes, at + 8), offset = U32(bytes, at + 12);
        // Offset and size are widened to 64 bits, so their sum cannot wrap. For example, offset
        // 0xFFFFFFF0 with size 0x20 is refused instead of passing as a small number.
        if (offset + size > bytes.size() || size == 0)
            Fail("obrázek č. " + std::to_string(k + 1) + " ikony leží mimo soubor");
        entry.Data = bytes.substr(offset, size);
        // For a DIB entry, the depth the ranking uses is read from the bitmap's own header
        // (biBitCount at byte 14) and replaces the directory's field. A PNG entry keeps the
        // directory's value.
        if (!IsPng(entry.Data) && entry.Data.size() >= 16)
            entry.BitCount = static_cast<int>(U16(entry.Data, 14));
        const bool larger = entry.Width * entry.Height > best.Width * best.Height;
        const bool deeper = entry.Width * entry.Height == best.Width * best.Height && entry.BitCount > best.BitCount;
        // The first entry is always taken while best is empty. Later entries replace it only when
        // strictly larger or, at equal area, strictly deeper, so among equal entries the earliest
        // stays.
        if (best.Data.empty() || larger || deeper)
            best = entry;
    }
    if (IsPng(best.Data))
        return DecodeIconPngEntry(best.Data);
    TDibOptions options;
    options.Icon = true;
    return DecodeDib(best.Data, options);
}

} // namespace mapotvar
