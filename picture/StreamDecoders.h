#pragma once

// The decoders that read their file piece by piece through a library (libtiff,
// libpng), and the size rules of pictures held as a 1-bit mask alone.

#include <climits>
#include <cstdint>
#include <string_view>

#include "picture/ByteSource.h"
#include "picture/Picture.h"
#include "picture/PictureDecoders.h"

namespace mapotvar {

// A 1-bit picture goes straight into the mask the run reads, with no colour
// copy, so it may be as large as memory allows (an A0 sheet at 1200 dpi is
// 2.23 gigapixels, 279 MB of mask); only Qt's bound on a row of bits and the
// 32-bit picture positions limit its sides.
constexpr std::int64_t MaxMaskWidth = INT_MAX - 31;
void CheckMaskSize(std::int64_t width, std::int64_t height);
// Throws EPictureError naming the size and the memory when bytes are more
// than the machine has available now.
void CheckMemoryFor(std::int64_t width, std::int64_t height, std::uint64_t bytes);

// The whole-file decoders' sizes, judged from the file's first bytes (head)
// before its body is read: a BMP, GIF or JPEG header claiming more than may be
// held is refused at once. Other files, and headers it cannot read, pass: the
// decoder then says what is wrong.
void JudgeHeader(std::string_view extension, std::string_view head, std::uint64_t fileSize);

// The limits the two libraries are given, stated once:
// - libtiff allocates no single block above TiffMaxSingleAllocation: a strip,
//   tile or tag array larger than that in a real scan would be a strip of a
//   gigapixel sheet stored whole, which we read a row at a time instead (the
//   picture itself is never a libtiff allocation).
// - libpng takes pictures up to Qt's limits (the size is judged by our own
//   rules before the rows), and no ancillary chunk above PngMaxChunkBytes: a
//   real PNG's text, profile or Exif chunks are kilobytes; libpng's default
//   of 8 MB per chunk would let a small file take that much for nothing.
//   libpng skips every ancillary chunk but tRNS unread; were one kept, at
//   most PngMaxAncillaryChunks of them (a real file has a handful; its
//   default is 1000).
constexpr std::int64_t TiffMaxSingleAllocation = std::int64_t(256) << 20;
constexpr std::uint64_t PngMaxChunkBytes = std::uint64_t(1) << 20;
constexpr std::uint32_t PngMaxAncillaryChunks = 128;

// Strips and tiles, every compression Debian's libtiff decodes, the first
// page. 1-bit pictures go into the mask; the rest through libtiff's RGBA
// reader. allowMask false sends 1-bit pictures that way too (tests).
TPicture DecodeTiff(TByteSource& source, bool allowMask = true);
// Every colour type and depth, transparency, Adam7; 1-bit grey and palette
// pictures go into the mask.
TPicture DecodePng(TByteSource& source, bool allowMask = true);

} // namespace mapotvar
