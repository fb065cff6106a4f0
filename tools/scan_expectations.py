#!/usr/bin/python3
"""Black pixels of the TIFF and PNG test pictures as GDAL reads them, for the
picture tests (tests/ScanPictures.tsv). Run by hand with Debian's python3-gdal:
    /usr/bin/python3 tools/scan_expectations.py ../shared/testdata > tests/ScanPictures.tsv
Black is the program's rule: every colour sample 0 once reduced to 8 bits
(16-bit samples rounded, v * 255 / 65535), and fully opaque.
Each line: folder/file, then WxH black=N mask=HASH (FNV-1a 64 of the packed
mask rows, most significant bit first), or "unreadable" where GDAL fails."""
import sys, os
import numpy as np
from osgeo import gdal

gdal.UseExceptions()
gdal.SetConfigOption("GTIFF_IGNORE_READ_ERRORS", "NO")

def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h

def to8(a):
    if a.dtype == np.uint16:
        return (a.astype(np.uint32) * 255 + 32767) // 65535
    return a

def black_of(path):
    ds = gdal.Open(path)
    bands = [ds.GetRasterBand(i + 1) for i in range(ds.RasterCount)]
    kinds = [b.GetColorInterpretation() for b in bands]
    arrays = [b.ReadAsArray() for b in bands]
    colour, alpha = [], None
    for band, kind, a in zip(bands, kinds, arrays):
        if kind == gdal.GCI_AlphaBand:
            alpha = a == np.iinfo(a.dtype).max
        elif kind == gdal.GCI_PaletteIndex:
            table = band.GetColorTable()
            entries = np.array([table.GetColorEntry(k) for k in range(table.GetCount())] + [(255, 255, 255, 255)] * 256)
            colour.append(entries[a, 0]); colour.append(entries[a, 1]); colour.append(entries[a, 2])
            alpha = entries[a, 3] == 255
        else:
            colour.append(to8(a))
    black = np.ones(arrays[0].shape, bool)
    for c in colour[:3]:
        black &= c == 0
    if alpha is not None:
        black &= alpha
    nodata = [b.GetNoDataValue() for b in bands[:3]]
    if os.path.splitext(path)[1] == ".png" and all(v is not None for v in nodata) and len(bands) in (1, 3):
        transparent = np.ones(arrays[0].shape, bool)
        for a, v in zip(arrays, nodata):
            transparent &= a == v
        black &= ~transparent
    packed = np.packbits(black, axis=1)
    return "%dx%d black=%d mask=%016x" % (ds.RasterXSize, ds.RasterYSize, int(black.sum()), fnv(packed.tobytes()))

def outcome_of(path):
    try:
        return black_of(path)
    except Exception:
        return "unreadable"

root = sys.argv[1]
for folder in ("tiff", "png"):
    for name in sorted(os.listdir(os.path.join(root, folder))):
        if not name.endswith((".tif", ".tiff", ".png")):
            continue
        path = os.path.join(root, folder, name)
        # GDAL 3.6 leaves the bytes of interlaced 16-bit PNG samples swapped;
        # PngSuite's interlaced pictures have the pixels of their twins "..n..".
        twin = os.path.join(root, folder, name[:3] + "n" + name[4:])
        if folder == "png" and name[3] == "i" and os.path.exists(twin):
            path = twin
        print("%s/%s\t%s" % (folder, name, outcome_of(path)))
