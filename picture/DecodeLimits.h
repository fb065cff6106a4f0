#pragma once

// Every limit the picture readers put on what a file may ask of them, each
// with the reason for its figure. A reader checks the limits that apply
// before it takes the memory or does the work they guard, so that a small
// file cannot buy a large picture or endless drawing: what a file may cost
// grows with the bytes it holds.

#include <cstddef>
#include <cstdint>

namespace mapotvar {

// The most pixels a picture may claim (about a gigapixel: an A0 sheet scanned
// at 1200 dpi); larger claims are refused before any memory is taken.
constexpr std::int64_t MaxPicturePixels = std::int64_t(1) << 30;

// A metafile is drawn in full colour (4 bytes a pixel); a quarter of the
// general limit keeps that under a gigabyte: 16 x 16 m of drawing at 96 dpi.
constexpr std::int64_t MaxMetafilePixels = MaxPicturePixels / 4;

// ---- Picture bytes a file byte may buy
//
// A picture's bytes in memory (at the bytes a pixel of the image it is
// decoded into) may be at most so many times the bytes of the file that
// code it. Each figure is the best compression that real encoders reach on
// real pictures of that format, measured on a 4800 x 4000 page (blank, a
// line drawing, the drawing once on an empty page), rounded up to a power of
// two; no format is allowed more than its own best. Pictures up to
// SmallPictureBytes pass whatever their file: they cost nothing worth
// guarding, and every real metafile of the test corpus is among them.
constexpr std::int64_t SmallPictureBytes = std::int64_t(4) << 20;

// Huffman-coded JPEG (baseline and progressive) spends at least one bit on
// every 8 x 8 block in a DC scan: a blank colour page with chroma halved
// reaches 510 bytes of picture a byte (cjpeg -optimize; grey reaches 255).
constexpr std::int64_t MaxJpegHuffmanExpansion = 512;
// Arithmetic coding has no such floor (a blank page reaches 150,000 and
// more), so the figure comes from pictures with something on them: the line
// drawing alone on an empty page reaches 1,634.
constexpr std::int64_t MaxJpegArithmeticExpansion = 128;
// LZW: a blank page from ImageMagick reaches 1,350 (a 12-bit code stands for
// at most 4,096 pixels); the canvas counts at the bytes a pixel it is held in.
constexpr std::int64_t MaxGifExpansion = 2048;
// PNG inside an icon: deflate cannot give more than 1,032 bytes a byte, so
// rows that need more are missing. Held in Qt's formats, a blank RGB page
// reaches 1,376 (rows of 3 bytes a pixel held at 4); real icons, 256 x 256
// at most, stay under the floor.
constexpr std::int64_t DeflateCeiling = 1032;
constexpr std::int64_t MaxPngExpansion = 2048;
// BMP run-length coding: a run of 255 pixels takes two bytes (127 pixels a
// byte, 510 bytes of the 4-byte picture a byte); skips can cover more, so
// twice that.
constexpr std::int64_t MaxRleBmpExpansion = 1024;
// Metafiles: a drawing's size costs nothing to write, so the canvas is held
// to the raster rule; real drawings stay far below it (the corpus's largest
// canvas for its bytes, fjftest.wmf: 1,750 bytes a byte, under the floor).
constexpr std::int64_t MaxMetafileExpansion = 1024;

// ---- Work

// A progressive JPEG is decoded scan by scan, each over the whole picture.
// libjpeg's standard scripts write 10 scans (6 for grey); encoders that search
// for the best script (mozjpeg, jpegrescan) stay under 30. A hundred is far
// beyond any real file and keeps the largest picture a 64 KB file may claim
// within half a second.
constexpr int MaxJpegScans = 64;

// Metafile drawing: the pixels that the records fill, stroke, copy or clip to,
// summed, may be at most so many times the canvas (at least the floor's). The
// corpus's real drawings stay under 2 (libreoffice_from_fodg.emf the most);
// a drawing that paints its whole page twenty times over is no real drawing.
constexpr std::int64_t MaxMetafileWorkPerPixel = 10;
constexpr std::int64_t MinMetafileWork = MaxMetafileWorkPerPixel * (SmallPictureBytes / 4);

// Saved states of a metafile's device context beyond this many are refused,
// as a real device context's stack is finite.
constexpr std::size_t MaxMetafileSavedStates = 1024;

// Glyphs larger than any picture cannot be seen whole and only cost time.
constexpr double MaxMetafileGlyphPixels = 8192;

// Throws EPictureError unless a picture of width x height (within
// MaxPicturePixels) held at bitsPerPixel can come from dataBytes of a file
// whose format gives at most maxExpansion picture bytes a byte.
void CheckPlausibleSize(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t dataBytes,
                        std::int64_t maxExpansion);

} // namespace mapotvar
