#!/usr/bin/env python3
"""Makes the bundled example: a scanned-looking 1-bit map sheet, its polygon
file of survey points and a project that ties them to the S-JTSK grid.

The sheet is 1200 x 900 pixels at 2 pixels per metre, turned by 2 degrees
against the grid; grid X (westing) falls to the right, grid Y (southing)
grows downward."""
import math, struct, os

W, H = 1200, 900
SCALE = 2.0                      # picture pixels per metre
TURN = math.radians(2.0)
ORIGIN = (740600.0, 1045000.0)   # grid X, Y of picture pixel (0, 0)

def grid_to_picture(x, y):
    dx, dy = (ORIGIN[0] - x) * SCALE, (y - ORIGIN[1]) * SCALE
    c, s = math.cos(TURN), math.sin(TURN)
    return (c * dx - s * dy, s * dx + c * dy)

def picture_to_grid(u, v):
    c, s = math.cos(TURN), math.sin(TURN)
    dx, dy = c * u + s * v, -s * u + c * v
    return (ORIGIN[0] - dx / SCALE, ORIGIN[1] + dy / SCALE)

black = [bytearray(W) for _ in range(H)]

def dot(u, v):
    u, v = int(round(u)), int(round(v))
    if 0 <= u < W and 0 <= v < H:
        black[v][u] = 1

def line(p, q, width=1):
    n = int(max(abs(q[0] - p[0]), abs(q[1] - p[1]))) + 1
    for k in range(n + 1):
        t = k / n
        u, v = p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])
        for a in range(width):
            for b in range(width):
                dot(u + a, v + b)

def circle(c, r):
    for k in range(360):
        a = math.radians(k)
        dot(c[0] + r * math.cos(a), c[1] + r * math.sin(a))

# Sheet frame and a few parcels and a road, drawn in grid metres.
points = {
    "101": (740550.0, 1045030.0), "102": (740420.0, 1045045.0), "103": (740300.0, 1045060.0),
    "104": (740290.0, 1045200.0), "105": (740430.0, 1045190.0), "106": (740560.0, 1045180.0),
    "107": (740545.0, 1045350.0), "108": (740280.0, 1045380.0), "Kostel": (740150.0, 1045150.0),
}
for a, b in [("101", "102"), ("102", "103"), ("103", "104"), ("104", "105"), ("105", "106"),
             ("106", "101"), ("102", "105"), ("106", "107"), ("107", "108"), ("108", "104")]:
    line(grid_to_picture(*points[a]), grid_to_picture(*points[b]), 2)
for name, p in points.items():
    circle(grid_to_picture(*p), 6)
line(grid_to_picture(740600, 1045420), grid_to_picture(740050, 1045440), 3)   # road
line(grid_to_picture(740100, 1045000), grid_to_picture(740120, 1045450), 3)
line((4, 4), (W - 5, 4), 2); line((W - 5, 4), (W - 5, H - 5), 2)
line((W - 5, H - 5), (4, H - 5), 2); line((4, H - 5), (4, 4), 2)

here = os.path.dirname(os.path.abspath(__file__))
stride = (W + 31) // 32 * 4
rows = bytearray()
for v in range(H - 1, -1, -1):
    row = bytearray(stride)
    for u in range(W):
        if not black[v][u]:
            row[u >> 3] |= 0x80 >> (u & 7)
    rows += row
header = b"BM" + struct.pack("<IHHI", 62 + len(rows), 0, 0, 62)
header += struct.pack("<IiiHHIIiiII", 40, W, H, 1, 1, 0, len(rows), 0, 0, 2, 0)
header += bytes([0, 0, 0, 0, 255, 255, 255, 0])
open(os.path.join(here, "sheet.bmp"), "wb").write(header + rows)

with open(os.path.join(here, "sheet.pol"), "wb") as f:
    f.write(b"# SOURADNICE\r\nbody katastru Lhota\r\n")
    for name, (x, y) in points.items():
        f.write(f"{name},{x:.2f},{y:.2f},0\r\n".encode("cp1250"))
    f.write(b"# hranice\r\n")
    for a, b in [("101", "102"), ("102", "103"), ("103", "104"), ("104", "105"), ("105", "106"),
                 ("106", "101"), ("102", "105"), ("106", "107"), ("107", "108"), ("108", "104")]:
        f.write(f"{a} {b}\r\n".encode("cp1250"))

# Control points at three of the survey points, picked as whole pixels.
def fixed(v):
    return f"{v:.3f}"
picks = [("101",), ("103",), ("108",)]
lines = ["sheet.bmp", "sheet-jtsk.bmp"]
imgs, jtsks = [], []
for (name,) in picks:
    u, v = grid_to_picture(*points[name])
    imgs.append(f"{fixed(round(u))} {fixed(round(v))}")
    x, y = picture_to_grid(round(u), round(v))
    jtsks.append(f"{fixed(x)} {fixed(y)}")
lines += imgs + jtsks
lines += ["740100.000 740580.000", "1045000.000 1045450.000", "4", "sheet.pol", "101 103 108"]
with open(os.path.join(here, "sheet.mvp"), "wb") as f:
    f.write("".join(l + "\r\n" for l in lines).encode("cp1250"))
