#!/usr/bin/env python3
"""Reads exported -gcp lines through GDAL and prints GDAL's least-squares
affine from grid to picture, in our terms, and numpy's for comparison.

    control_gdal_check.py POINTS.gcp FOLDER

gdal_translate attaches the GCPs to a small TIFF made in FOLDER; they are read
back from it, and GDALGCPsToGeoTransform is asked for the fit with the roles
swapped (easting, northing -> pixel, line), which minimises the residuals in
pixels as ours does. Prints two lines of six numbers: XX XY X0 YX YY Y0 of
picture = Map(grid) in our convention (the centre of pixel (c, r) at (c, r),
grid X, Y = -easting, -northing), first GDAL's, then numpy's lstsq.
"""
import os
import subprocess
import sys

import numpy
from osgeo import gdal

gdal.UseExceptions()
gcp_name, folder = sys.argv[1], sys.argv[2]
plain = os.path.join(folder, "plain.tif")
placed = os.path.join(folder, "placed.tif")
dataset = gdal.GetDriverByName("GTiff").Create(plain, 64, 48, 1, gdal.GDT_Byte)
dataset = None
args = open(gcp_name).read().split()
subprocess.run(["gdal_translate", "-q", *args, "-a_srs", "EPSG:5514", plain, placed], check=True)
gcps = gdal.Open(placed).GetGCPs()
if not gcps:
    sys.exit("no GCPs in the translated TIFF")

swapped = [gdal.GCP(g.GCPPixel, g.GCPLine, 0, g.GCPX, g.GCPY) for g in gcps]
gt = gdal.GCPsToGeoTransform(swapped, 0)
if gt is None:
    sys.exit("GDAL found no geotransform")
# pixel = gt0 + gt1 E + gt2 N with E = -X, N = -Y, and c = pixel - 0.5
print(-gt[1], -gt[2], gt[0] - 0.5, -gt[4], -gt[5], gt[3] - 0.5)

centre = numpy.mean([[-g.GCPX, -g.GCPY] for g in gcps], axis=0)
design = numpy.array([[-g.GCPX - centre[0], -g.GCPY - centre[1], 1.0] for g in gcps])
cx = numpy.linalg.lstsq(design, numpy.array([g.GCPPixel - 0.5 for g in gcps]), rcond=None)[0]
cy = numpy.linalg.lstsq(design, numpy.array([g.GCPLine - 0.5 for g in gcps]), rcond=None)[0]
print(cx[0], cx[1], cx[2] - cx[0] * centre[0] - cx[1] * centre[1], cy[0], cy[1], cy[2] - cy[0] * centre[0] - cy[1] * centre[1])
