#pragma once

#include <string>

#include <QImage>

namespace mapotvar {

// Writes a greyscale image as a 1-bit Group 4 TIFF (below 128 is black), as
// scanners write line drawings, through a temporary name. Throws std::runtime_error.
void WriteGroupFourTiff(const QImage& image, int dpi, const std::string& fileName);

} // namespace mapotvar
