/*
 * Writes a greyscale QImage as a 1-bit Group 4 TIFF. Each row is thresholded into one reused
 * packed buffer and handed to libtiff in order, top to bottom. The file is built under a temporary
 * name and renamed only after a complete write, so the target name appears only as a whole file.
 */
#include "WriteGroupFourTiff.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace mapotvar {

void WriteGroupFourTiff(const QImage& image, int dpi, const std::string& fileName)
{
    // Building under a ".tmp" name keeps an existing fileName untouched until the new file is
    // finished.
    const std::string temporary = fileName + ".tmp";
    TIFF* tiff = TIFFOpen(temporary.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot create " + temporary);
    const auto width = static_cast<std::uint32_t>(image.width()), height = static_cast<std::uint32_t>(image.height());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 256u);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(dpi));
    // One packed row, set bits black, cleared before each row.
    std::vector<std::uint8_t> row((width + 7) / 8);
    bool written = true;
    // The loop stops at the first failed write, and the file is still closed before the throw.
    for (std::uint32_t y = 0; y < height && written; ++y) {
        std::fill(row.begin(), row.end(), 0);
        // Reads one byte a pixel, so the image is expected in an 8-bit grey format.
        const uchar* grey = image.constScanLine(static_cast<int>(y));
        for (std::uint32_t x = 0; x < width; ++x)
            if (grey[x] < 128)
                row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        written = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
    // Closing flushes the last strip, so it must come before the rename.
    TIFFClose(tiff);
    if (!written)
        throw std::runtime_error("cannot write " + temporary);
    std::filesystem::rename(temporary, fileName);
}

} // namespace mapotvar
