#pragma once

// Interchange with QGIS's Georeferencer (.points) and GDAL (-gcp lines).
// Their conventions, against ours (picture (c, r) with the centre of pixel
// (c, r) at (c, r), grid X, Y of S-JTSK):
//   QGIS  mapX, mapY = -X, -Y (EPSG:5514); sourceX = c + 0.5, sourceY = -(r + 0.5);
//   GDAL  pixel = c + 0.5, line = r + 0.5 from the top-left corner; easting, northing = -X, -Y.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/ControlPoint.h"

namespace mapotvar {

// Every point of the set, "enable" from Enabled; residuals (one per point, in
// our picture pixels, v = fitted - measured) go to dX, dY and residual in
// QGIS's axes (dY = -vy); without them those columns are 0.
std::string WriteQgisPointsBytes(const TControlPointSet& set, std::span<const TRealPoint> residualsPx = {});
// Points named "Q1", "Q2", ... in file order, kind clicked. Throws EFormatError
// naming the line, or naming the CRS when it is not EPSG:5514.
std::vector<TControlPoint> ReadQgisPointsBytes(std::string_view bytes);

// "-gcp pixel line easting northing", one enabled point a line.
std::string WriteGdalGcpBytes(const TControlPointSet& set);

std::vector<TControlPoint> ReadQgisPointsFile(const std::string& fileName);
void WriteQgisPointsFile(const std::string& fileName, const TControlPointSet& set, std::span<const TRealPoint> residualsPx = {});
void WriteGdalGcpFile(const std::string& fileName, const TControlPointSet& set);

} // namespace mapotvar
