#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/OutputBitmap.h"
#include "output/OutputFormat.h"

namespace mapotvar {

// The GeoTIFF's tiles: 512 x 512 pixels, rows of 64 bytes, most significant
// bit first, a 0 bit black. Parts past the bitmap's edge are white.
constexpr std::int32_t TileSide = 512;
constexpr std::size_t TileRowBytes = TileSide / 8;
constexpr std::size_t TileBytes = TileRowBytes * TileSide;

inline std::int64_t TilesAcross(std::int64_t side) { return (side + TileSide - 1) / TileSide; }

// Tile (column, row) of the bitmap into TileBytes bytes; true when it is all white.
bool ExtractTile(const TOutputBitmap& bitmap, std::int64_t column, std::int64_t row, std::uint8_t* tile);

// The tile as the file stores it, so that tiles can be compressed on several
// threads at once: Group 4 by our own coder (libtiff's bytes, several times
// sooner), the rest by libtiff's codec in a TIFF of its own. The tile's
// bytes may be changed. Throws EFileError naming fileName.
std::string EncodeTile(std::uint8_t* tile, TTiffCompression compression, const std::string& fileName);

// The tile compressed by libtiff's codec alone.
std::string EncodeTileWithLibtiff(std::uint8_t* tile, TTiffCompression compression, const std::string& fileName);

// Tile (column, row) of the bitmap as the file stores it; whiteTile when it
// is all white. Group 4 tiles lying wholly inside are coded where they lie;
// the rest are copied out into scratch first.
std::string CompressTile(const TOutputBitmap& bitmap, std::int64_t column, std::int64_t row, TTiffCompression compression,
                         const std::string& fileName, std::vector<std::uint8_t>& scratch, const std::string& whiteTile);

// Every tile of the levels, level by level in the order given and each
// level's tiles row by row, compressed on every core and handed to write in
// that order on this thread (write may take the bytes). At most ahead tiles
// (0: 64 a core) are held compressed ahead of the writer. Whatever write or
// a compression throws is thrown from here once the other threads have stopped.
void CompressTilesInOrder(const std::vector<const TOutputBitmap*>& levels, TTiffCompression compression, const std::string& fileName,
                          const std::function<void(std::size_t level, std::uint32_t tile, std::string& bytes)>& write,
                          std::size_t ahead = 0);

// The TIFF compression tag's value for the choice.
std::uint16_t TiffCompressionTag(TTiffCompression compression);

} // namespace mapotvar
