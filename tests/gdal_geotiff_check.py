#!/usr/bin/env python3
"""Checks a GeoTIFF output against the BMP output of the same run, as GDAL
reads them: the same place (the BMP's from its .bpw world file), EPSG:5514
inside, the same pixel values and colours, the COG validator content, and
every overview keeping every black pixel of the full size.

    gdal_geotiff_check.py OUT.bmp OUT.tif     (exit status 0 when all hold)
"""
import sys

import numpy
from osgeo import gdal, osr
from osgeo_utils.samples.validate_cloud_optimized_geotiff import validate

gdal.UseExceptions()
bmp_name, tif_name = sys.argv[1], sys.argv[2]
bmp, tif = gdal.Open(bmp_name), gdal.Open(tif_name)
problems = []

if tif.GetGeoTransform() != bmp.GetGeoTransform():
    problems.append(f"geotransform {tif.GetGeoTransform()} instead of the world file's {bmp.GetGeoTransform()}")
srs = osr.SpatialReference(wkt=tif.GetProjection())
if srs.GetAuthorityName(None) != "EPSG" or srs.GetAuthorityCode(None) != "5514":
    problems.append(f"CRS {srs.GetAuthorityName(None)}:{srs.GetAuthorityCode(None)} instead of EPSG:5514")
if tif.GetMetadataItem("AREA_OR_POINT") != "Area":
    problems.append("not pixel-is-area")

bmp_band, tif_band = bmp.GetRasterBand(1), tif.GetRasterBand(1)
bmp_pixels, tif_pixels = bmp_band.ReadAsArray(), tif_band.ReadAsArray()
if bmp_pixels.shape != tif_pixels.shape or not numpy.array_equal(bmp_pixels, tif_pixels):
    problems.append("pixel values differ from the BMP's")
colours = [[table.GetColorEntry(i) for i in range(table.GetCount())] if table else None
           for table in (bmp_band.GetColorTable(), tif_band.GetColorTable())]
if colours[0] != colours[1] or colours[1][0][:3] != (0, 0, 0) or colours[1][1][:3] != (255, 255, 255):
    problems.append(f"colours {colours[1]} instead of the BMP's {colours[0]}")
if tif_band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE") != "1":
    problems.append("not 1 bit a pixel")

_, errors, _ = validate(tif_name, full_check=True)  # warnings, errors, details
problems += ["COG validator: " + error for error in errors]

black = numpy.argwhere(tif_pixels == 0)
if tif_band.GetOverviewCount() == 0 and max(tif.RasterXSize, tif.RasterYSize) > 512:
    problems.append("no overviews")
for level in range(tif_band.GetOverviewCount()):
    overview = tif_band.GetOverview(level).ReadAsArray()
    factor = 2 ** (level + 1)
    if overview.shape != (-(-tif.RasterYSize // factor), -(-tif.RasterXSize // factor)):
        problems.append(f"overview {level} is {overview.shape}")
        continue
    lost = overview[black[:, 0] // factor, black[:, 1] // factor] != 0
    if lost.any():
        problems.append(f"overview {level} loses {int(lost.sum())} black pixels")

print("\n".join(problems) if problems else "GDAL reads the GeoTIFF as the BMP")
sys.exit(1 if problems else 0)
