/*
 * Reads a device-independent bitmap header and checks that its fields agree before any pixel is
 * read. ReadHeader accepts the 12-byte core header, the Windows sizes, or any other size from 16
 * to 64 as OS/2's second header. It checks planes, size, depth and compression against each other,
 * then sets the channel masks, the palette and the pixel start. The options change three things:
 * Icon halves the height, PixelOffset takes the place of the computed pixel start, and
 * HeaderAreaBytes caps the colour table. PlainMonoBmpLayout runs ReadHeader on the head of a BM
 * file and turns any EPictureError into nullopt.
 */
#include "picture/DibHeader.h"

#include <optional>
#include <string>

namespace mapotvar {

namespace bmp {

TDibHeader ReadHeader(std::string_view dib, const TDibOptions& options)
{
    // Twelve bytes hold the size field and every field of the core header, so the core branch
    // reads nothing past them.
    if (dib.size() < 12)
        Fail("chybí hlavička bitmapy");
    const std::uint32_t headerSize = U32(dib, 0);
    const bool core = headerSize == 12;
    const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    // Windows sizes are tested first, so 40 or 56 never counts as OS/2. An OS/2 header is read at
    // the same offsets as a Windows one.
    const bool os2v2 = !windows && headerSize >= 16 && headerSize <= 64;
    if (!core && !windows && !os2v2)
        Fail("neznámá velikost hlavičky bitmapy (" + std::to_string(headerSize) + ")");
    // From here, every offset below headerSize can be read.
    if (dib.size() < headerSize)
        Fail("hlavička bitmapy je zkrácená");

    TDibHeader header;
    // Height is held in 64 bits so that negating the most negative 32-bit height cannot overflow.
    std::int64_t height = 0;
    int planes = 0;
    std::uint32_t colorsUsed = 0;
    if (core) {
        header.Width = U16(dib, 4);
        height = U16(dib, 6);
        planes = U16(dib, 8);
        header.BitCount = U16(dib, 10);
    } else {
        header.Width = static_cast<std::int32_t>(U32(dib, 4));
        height = static_cast<std::int32_t>(U32(dib, 8));
        planes = U16(dib, 12);
        header.BitCount = U16(dib, 14);
        // A short OS/2 header, for example 16 bytes, ends before the compression field, so
        // Compression keeps its default of 0 (BiRgb).
        if (headerSize >= 20)
            header.Compression = U32(dib, 16);
        if (headerSize >= 36)
            colorsUsed = U32(dib, 32);
    }
    if (planes != 1)
        Fail("počet rovin bitmapy není 1");
    if (header.Width <= 0 || height == 0)
        Fail("neplatné rozměry bitmapy " + std::to_string(header.Width) + " × " + std::to_string(height));
    header.TopDown = height < 0;
    header.Height = header.TopDown ? -height : height;
    if (options.Icon) {
        if (header.TopDown)
            Fail("ikona s obrácenými řádky");
        // An icon's height counts its colour rows and its mask together. A stored 64 gives 32
        // rows, and a stored 1 gives 0, which is refused.
        header.Height /= 2;
        if (header.Height == 0)
            Fail("neplatné rozměry ikony");
    }
    CheckPictureSize(header.Width, header.Height);

    const int bits = header.BitCount;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Fail("nepodporovaná barevná hloubka " + std::to_string(bits) + " bitů");
    const std::uint32_t c = header.Compression;
    // RLE8 is accepted only at 8 bits and RLE4 only at 4 bits. Bit fields are accepted only with a
    // Windows header and only at 16 or 32 bits.
    const bool valid = c == BiRgb || (c == BiRle8 && bits == 8) || (c == BiRle4 && bits == 4) ||
                       (windows && (c == BiBitfields || c == BiAlphaBitfields) && (bits == 16 || bits == 32));
    if (!valid)
        Fail("nepodporovaná komprese bitmapy (" + std::to_string(c) + ") pro " + std::to_string(bits) + " bitů");
    if ((c == BiRle8 || c == BiRle4) && options.Icon)
        Fail("ikona s komprimovanou bitmapou není podporována");
    if ((c == BiRle8 || c == BiRle4) && header.TopDown)
        Fail("komprimovaná bitmapa nesmí mít obrácené řádky");

    std::size_t tableStart = headerSize;
    if (c == BiBitfields || c == BiAlphaBitfields) {
        // The masks sit at 40 in every Windows header; those they do not fit in follow it.
        const std::size_t maskStart = 40;
        // The masks end at 52 with three of them, or at 56 with alpha. A 40-byte header therefore
        // has its masks follow it, and the table starts at 52.
        const std::size_t maskEnd = maskStart + (c == BiAlphaBitfields ? 16 : 12);
        if (headerSize < maskEnd) {
            tableStart = maskEnd;
            if (dib.size() < tableStart)
                Fail("chybí bitové masky barev");
        }
        header.Red = TChannel::From(U32(dib, maskStart));
        header.Green = TChannel::From(U32(dib, maskStart + 4));
        header.Blue = TChannel::From(U32(dib, maskStart + 8));
        // A header of 56 bytes or more holds an alpha mask, so it is read even with plain
        // BiBitfields.
        if (c == BiAlphaBitfields || headerSize >= 56)
            header.Alpha = TChannel::From(U32(dib, maskStart + 12));
    } else if (bits == 16) {
        // Without masks, 16-bit pixels are read as 5 bits each of red, green and blue.
        header.Red = TChannel::From(0x7C00);
        header.Green = TChannel::From(0x03E0);
        header.Blue = TChannel::From(0x001F);
    } else if (bits == 32 || bits == 24) {
        header.Red = TChannel::From(0xFF0000);
        header.Green = TChannel::From(0xFF00);
        header.Blue = TChannel::From(0xFF);
    }

    if (bits <= 8) {
        // For example, 4 bits give 16 entries, and a colorsUsed of 0 means that full count.
        const std::uint32_t full = 1u << bits;
        std::uint64_t declared = colorsUsed == 0 ? full : colorsUsed;
        const std::size_t entrySize = core ? 3 : 4;
        const std::size_t area = options.HeaderAreaBytes;
        // The table is trimmed to the header area when it would overrun it. For example, with
        // tableStart 40, area 104 and 4-byte entries, a declared 256 becomes 16.
        if (area > tableStart && tableStart + declared * entrySize > area)
            declared = (area - tableStart) / entrySize;
        // Only indexable entries are kept. A 1-bit picture declaring 300 colours keeps 2.
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, full));
        if (declared > full && options.PixelOffset != 0) {
            // More colours than the depth can index: only the first 2^bits can
            // be used. Where the file says where its pixels are, those entries
            // are read when they lie before the pixels, as other readers do.
            if (tableStart + std::size_t(count) * entrySize > std::min(options.PixelOffset, dib.size()))
                Fail("tabulka barev přesahuje do obrazových dat nebo za konec souboru");
        } else if (tableStart + declared * entrySize > dib.size()) {
            Fail("tabulka barev přesahuje konec souboru");
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t at = tableStart + k * entrySize;
            header.Palette.push_back(qRgb(static_cast<unsigned char>(dib[at + 2]), static_cast<unsigned char>(dib[at + 1]),
                                          static_cast<unsigned char>(dib[at])));
        }
        // The start moves past every declared entry, including those beyond 2^bits, so a computed
        // pixel start skips them all.
        tableStart += declared * entrySize;
    }
    header.PixelStart = options.PixelOffset != 0 ? options.PixelOffset : tableStart;
    if (header.PixelStart > dib.size())
        Fail("obrazová data začínají za koncem souboru");
    // RLE data can expand far beyond its bytes, so the picture's size is weighed against the bytes
    // after the pixel start.
    if (c == BiRle8 || c == BiRle4) // decoded with transparency, 4 bytes a pixel
        CheckPlausibleSize(header.Width, header.Height, 32, dib.size() - header.PixelStart, MaxRleBmpExpansion);
    return header;
}

} // namespace bmp

using namespace bmp;

std::optional<TPlainMonoBmp> PlainMonoBmpLayout(std::string_view head, std::uint64_t fileSize)
{
    // The checks of DecodeBmp and DecodeDib, on the head of the file.
    if (head.size() < 14 + 12 || head.size() > fileSize || head[0] != 'B' || head[1] != 'M')
        return std::nullopt;
    // The offset field lies in the 14-byte file header and counts from the start of the file. It
    // must leave room for the smallest DIB header and lie inside the head, so the whole colour
    // table is in hand.
    const std::uint32_t pixelOffset = U32(head, 10);
    if (pixelOffset < 14 + 12 || pixelOffset > head.size())
        return std::nullopt;
    TDibOptions options;
    // ReadHeader counts offsets within the DIB, so the 14 bytes are taken off here and added back
    // to PixelStart below.
    options.PixelOffset = pixelOffset - 14;
    TDibHeader header;
    try {
        header = ReadHeader(head.substr(14), options);
    } catch (const EPictureError&) {
        return std::nullopt;
    }
    // A table of fewer than two colours would leave one index with no colour.
    if (header.BitCount != 1 || header.Compression != BiRgb || header.Palette.size() < 2)
        return std::nullopt;
    // DecodeUncompressed's test of the data's length, on the whole file.
    TPlainMonoBmp layout;
    layout.Stride = Stride(header.Width, 1);
    layout.RowBytes = (static_cast<std::size_t>(header.Width) + 7) / 8;
    layout.PixelOffset = 14 + header.PixelStart;
    // PixelOffset is at most head.size(), which is at most fileSize, so the subtraction cannot
    // wrap. The last row needs only its own bytes, not its padding. For example, width 33 and 3
    // rows give stride 8 and RowBytes 5, so 8·2+5 = 21 bytes are needed.
    if (fileSize - layout.PixelOffset < layout.Stride * static_cast<std::uint64_t>(header.Height - 1) + layout.RowBytes)
        return std::nullopt;
    layout.Width = static_cast<int>(header.Width);
    layout.Height = static_cast<int>(header.Height);
    layout.TopDown = header.TopDown;
    layout.Colours = QList<QRgb>(header.Palette.begin(), header.Palette.end());
    return layout;
}

} // namespace mapotvar
