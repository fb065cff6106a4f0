/*
 * Turns the output bitmap into fixed-size TIFF tiles and compresses them. ExtractTile copies one
 * tile, inverting the bitmap's black-as-1 bits into black-as-0, pads everything outside the image
 * with white, and reports whether the tile is all white. EncodeTile sends a Group 4 tile to the
 * project's own encoder and every other kind through libtiff. For compression, libtiff writes a
 * one-tile TIFF in memory, and the compressed bytes are cut back out of it.
 */
#include "render/TiffTiles.h"

#include <algorithm>
#include <cstring>

#include "base/Errors.h"
#include "render/Group4Encoder.h"
#include "render/TiffStream.h"

namespace mapotvar {

bool ExtractTile(const TOutputBitmap& bitmap, std::int64_t column, std::int64_t row, std::uint8_t* tile)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width) + 7) / 8;
    const std::size_t firstByte = static_cast<std::size_t>(column) * TileRowBytes;
    // The column must start inside the row (firstByte < rowBytes); the rightmost tile column gets
    // only the bytes that remain.
    const std::size_t bytes = std::min(TileRowBytes, rowBytes - firstByte);
    // The bitmap's last byte may hold pixels past its width; they go white.
    const bool lastByteHere = firstByte + bytes == rowBytes && bitmap.Width % 8 != 0;
    // With Width 10, rowBytes is 2, Width % 8 is 2 and pastWidth is 0x3F, so the low six bits of
    // the last byte, the pixels past the width, are forced to 1, white.
    const auto pastWidth = static_cast<std::uint8_t>(0xFF >> (bitmap.Width % 8));
    std::uint64_t black = 0; // any 0 bit of the tile, as a 1
    for (std::int32_t r = 0; r < TileSide; ++r) {
        std::uint8_t* out = tile + static_cast<std::size_t>(r) * TileRowBytes;
        const std::int64_t y = row * TileSide + r;
        // Rows below the bitmap's height are wholly white.
        if (y >= bitmap.Height) {
            std::memset(out, 0xFF, TileRowBytes);
            continue;
        }
        // The bitmap keeps black as 1; the file keeps the BMP's values, black 0.
        const std::uint8_t* source = bitmap.Bits.data() + static_cast<std::size_t>(y) * bitmap.Stride + firstByte;
        if (bytes == TileRowBytes && !lastByteHere) { // the usual row, a machine word at a time
            for (std::size_t i = 0; i < TileRowBytes; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, source + i, 8);
                // The raw bitmap word is gathered before inversion, where any 1 bit is a black
                // pixel.
                black |= word;
                word = ~word;
                std::memcpy(out + i, &word, 8);
            }
            continue;
        }
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<std::uint8_t>(~source[i]);
        if (lastByteHere)
            out[bytes - 1] |= pastWidth;
        std::memset(out + bytes, 0xFF, TileRowBytes - bytes);
        // Here the padding past the width and past the row's bytes is already white, so black is
        // gathered from the finished row and padding never counts as black.
        for (std::size_t i = 0; i < bytes; ++i)
            black |= static_cast<std::uint8_t>(~out[i]);
    }
    // True when no pixel of the tile is black, which lets the writer reuse one pre-encoded white
    // tile.
    return black == 0;
}

std::uint16_t TiffCompressionTag(TTiffCompression compression)
{
    switch (compression) {
    case TTiffCompression::Group4: return COMPRESSION_CCITTFAX4;
    case TTiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TTiffCompression::None: break;
    }
    // None, and any value not listed, gives COMPRESSION_NONE.
    return COMPRESSION_NONE;
}

std::string EncodeTile(std::uint8_t* tile, TTiffCompression compression, const std::string& fileName)
{
    if (compression == TTiffCompression::Group4)
        return EncodeGroup4(tile, TileRowBytes, TileSide);
    return EncodeTileWithLibtiff(tile, compression, fileName);
}

std::string EncodeTileWithLibtiff(std::uint8_t* tile, TTiffCompression compression, const std::string& fileName)
{
    // An uncompressed tile is just its raw TileBytes bytes; no TIFF is built.
    if (compression == TTiffCompression::None)
        return std::string(reinterpret_cast<const char*>(tile), TileBytes);
    TMemoryTiffStream stream;
    // A whole one-tile little-endian TIFF is written into memory so that libtiff's own codec
    // compresses the tile.
    const TTiffHandle tif = OpenTiff(stream, "wl");
    const auto fail = [&] {
        return EFileError("Soubor " + fileName + " nelze zapsat: dlaždici nelze zkomprimovat (" + stream.Error + ")");
    };
    if (!tif)
        throw fail();
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(TileSide));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, TiffCompressionTag(compression));
    if (TIFFWriteEncodedTile(tif.get(), 0, tile, static_cast<tmsize_t>(TileBytes)) < 0)
        throw fail();
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // The tile's place in the stream is read back from its offset and byte count, and checked to
    // lie inside the written bytes before it is cut out.
    if (!TIFFGetField(tif.get(), TIFFTAG_TILEOFFSETS, &offsets) || !TIFFGetField(tif.get(), TIFFTAG_TILEBYTECOUNTS, &counts) ||
        offsets[0] + counts[0] > stream.Bytes.size())
        throw fail();
    return stream.Bytes.substr(static_cast<std::size_t>(offsets[0]), static_cast<std::size_t>(counts[0]));
}

} // namespace mapotvar
