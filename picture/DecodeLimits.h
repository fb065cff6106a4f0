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
// A picture's bytes in memory (at the bits a pixel of the image it is decoded
// into) may be at most so many times the bytes of the file that code it.
// No format is allowed more than the best compression that real encoders
// reach on real pictures of that format, measured on a 4800 x 4000 page:
// blank, tiled with the corpus's line drawing, and that drawing once on an
// otherwise empty page. Pictures up to SmallPictureBytes pass whatever their
// file: they cost nothing worth guarding, and every real metafile of the
// test corpus is among them (the largest, fjftest.wmf, draws 3.6 MB).
constexpr std::int64_t SmallPictureBytes = std::int64_t(4) << 20;

// Huffman-coded JPEG (baseline and progressive) spends at least one bit on
// every 8 x 8 block of a DC scan, and data that end early are refused: a
// blank colour page with halved chroma reaches 510 (cjpeg -optimize), grey 255.
constexpr std::int64_t MaxJpegHuffmanExpansion = 512;
// Arithmetic coding may leave out the zero bytes at the end of its data, so a
// file whose data stop early is legal and decodes the rest from zeros, at a
// full decoder's cost (about 65 ns a pixel here): time sets this figure, a
// 64 KB file may claim 8 million grey pixels. Real pictures with something
// on them stay below it (the tiled drawing 21 grey, 64 colour); a page as
// empty as the lone drawing (1,634) or blank (150,000) is refused when
// larger than the floor.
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
// A PNG file: its rows as the file codes them (at their own bits a pixel,
// with a filter byte each) cannot exceed deflate's ceiling times the file, so
// none a real file holds is refused, however blank; the picture held is at
// most 32 times that (1 bit a pixel in the file, 32 held). Counted in held
// bytes, a blank grey page (8 bits held at 32) would reach 4,128.
constexpr std::int64_t MaxPngFileExpansion = DeflateCeiling;
// BMP run-length coding: a run of 255 pixels takes two bytes (127 pixels a
// byte, 510 bytes of the 4-byte picture a byte); skips can cover more, so
// twice that.
constexpr std::int64_t MaxRleBmpExpansion = 1024;
// Metafiles: a drawing's size costs nothing to write, so its canvas (4 bytes
// a pixel) is held to the raster formats' rule. Real drawings fit under the
// floor; above it, 64 KB may claim a 16-megapixel canvas, which together with
// the drawing budget below is decided within half a second.
constexpr std::int64_t MaxMetafileExpansion = 1024;

// ---- Work

// A progressive JPEG is decoded scan by scan, each a pass over its whole
// component. libjpeg's standard scripts write 10 scans (6 for grey), scan
// optimisers (mozjpeg, jpegrescan) about as many, and libjpeg's own tools take
// no script of more than 100. Time sets the figure: the largest picture whose
// DC scan a 64 KB file holds in full, 4096 x 4096 grey, took 0.6 s here to
// load in 100 scans; refused at its 65th, 0.25 s.
constexpr int MaxJpegScans = 64;

// Metafile drawing: the pixels that the records fill, stroke, copy, clip to
// and write text over, summed (a hatch or pattern fill twice, as it is fetched
// pixel by pixel), may be at most so many times the canvas, and at least so
// many times the floor's. The corpus's real drawings count 0.7 to 2.5 times
// their canvas (libreoffice_from_svg.wmf the most); ten times leaves four
// times that, while the largest canvas a 64 KB file may claim is then
// refused within half a second.
constexpr std::int64_t MaxMetafileWorkPerPixel = 10;
constexpr std::int64_t MinMetafileWork = MaxMetafileWorkPerPixel * (SmallPictureBytes / 4);

// Saved states of a metafile's device context beyond this many are refused,
// as a real device context's stack is finite.
constexpr std::size_t MaxMetafileSavedStates = 1024;

// Glyphs larger than any picture cannot be seen whole and only cost time.
constexpr double MaxMetafileGlyphPixels = 8192;

// Whether a picture of width x height (sides of 0 to 2^31) held at
// bitsPerPixel can come from dataBytes of a file whose format gives at most
// maxExpansion picture bytes a byte.
bool PlausibleSize(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t dataBytes,
                   std::int64_t maxExpansion);
// Throws EPictureError unless the picture is of a size we hold
// (CheckPictureSize) and PlausibleSize: the data cannot give it, so the file
// is damaged.
void CheckPlausibleSize(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t dataBytes,
                        std::int64_t maxExpansion);

// ---- TIFF
//
// A TIFF not read as the 1-bit mask is held in colour, 4 bytes a pixel, and
// its compression (Deflate, LZW, PackBits, CCITT) gives no ceiling of its own.
// The corpus's drawing (7795 x 3122) as an 8-bit grey page reaches 432 with
// Deflate, 167 with LZW; a sparser sheet twice that. A blank Deflate page
// (4,128) is refused above the floor. 1-bit pictures the mask takes do not
// come here.
constexpr std::int64_t MaxTiffExpansion = 1024;
// A 1-bit page held in colour (a turned orientation) counted at 1 bit a pixel:
// the corpus's drawing in Group 4 reaches 99 so, a nearly blank A4 page at
// 300 dpi about 2,500 (one code a row); 4096 keeps real pages and still asks
// a 2^30-pixel picture for 32 KiB of file.
constexpr std::int64_t MaxTiffBilevelExpansion = 4096;
// Tiles of real files are 16 to 1024 pixels a side (GDAL 256, libtiff's
// tools 256, COGs 512); a tile may be that large over a small picture, but
// past that no larger than the picture rounded up to the tile grain of 16.
constexpr std::uint32_t TiffPlainTileSide = 1024;

} // namespace mapotvar
