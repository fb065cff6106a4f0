#!/usr/bin/python3
"""Crosses found on sheets drawn another way than mapotvar-bench-crosses draws
them, so that the finder is not judged by the drawing it was tuned on.

Each sheet is rasterised here with numpy: every stroke is sampled every 0.4 px
on the paper, each sample mapped through the paper's distortion, and a pixel
is black where its centre lies within the stroke's half width plus an ink
noise of its own (white noise and a smooth field), so edges are ragged in a
way Qt's scan conversion never makes. Text comes from PIL (DejaVu). Styles
the other generator lacks: short and long arms (2-6 mm), hairlines of 1 px,
gaps at the centre, crosses thicker than their neighbours or with one stroke
thicker, full grid lines instead of crosses, single or double frames with
ticks inward, outward, both or none, frame corners drawn as crosses, a crop
off the grid, field strips and lines nearly along an arm, coordinates printed
beside the crosses, a black torn corner and a scanner's black edge.

For every sheet two projects: "rough" (A, B, C on three nodes, 1-4 % of the
step off) and "frame" (A, B, C all 0; the crop is the frame). Each runs as
`mapotvar-batch --crosses STEP --transform piecewise -o OUT --report -` (with
--info the batch command prints no JSON), scored as crosses_benchmark.py
scores: found = a marked node with a used cross of kind "found" within 2 px,
false = a used cross more than 2 px off or at a node torn away. A frame node
without a tick has nothing to find; a used cross there within 2 px is counted
as "guess", farther off as false.

    /usr/bin/python3 bench/other_sheets.py [BUILD_DIR] [--seeds N] [--only TEXT]

--seeds N draws every kind from seeds 1..N (default 1). Sheets are kept in
BUILD_DIR/other-sheets/ and drawn again when missing or older than this script.
"""
import re
import sys

try:
    import numpy as np
    from osgeo import gdal
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    import os
    # The pyenv python lacks numpy and GDAL; Debian's has them.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("needs numpy, GDAL and PIL (apt-get install python3-numpy python3-gdal python3-pil fonts-dejavu-core)")

import json
import math
import os
import subprocess
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor

gdal.UseExceptions()
FALSE_PX = 2.0
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# (tag, scale, dpi, face in metres, damaged, style). 600 dpi sheets have small
# faces so that no picture passes about 60 Mpx.
KINDS = [
    ("plain", 1000, 400, (500, 400), False, {}),
    ("gap", 1000, 400, (500, 400), True, {"gap_share": 1.0, "frame": "single", "ticks": "none"}),
    ("thin", 1000, 300, (500, 400), False, {"width": (0.08, 0.09), "arm": (2.0, 2.3), "ticks": "out"}),
    ("grid", 1000, 300, (500, 400), True, {"cross": "grid", "frame": "double"}),
    ("thick", 1000, 600, (300, 300), False, {"width": (0.3, 0.35), "arm": (5.5, 6.0), "gap_share": 0.5}),
    ("mixed", 1000, 600, (350, 250), True, {"thicker_share": 0.4, "uneven_share": 0.25, "scanner_edge": True}),
    ("ticks", 2000, 400, (1000, 800), False, {"frame": "double", "ticks": "both"}),
    ("blacktear", 2000, 400, (1000, 800), True, {"gap_share": 0.6, "frame": "single", "tear": "black"}),
    ("grid", 2000, 300, (1000, 800), False, {"cross": "grid", "frame": "single", "width": (0.1, 0.15)}),
    ("offset", 2000, 300, (1100, 900), True, {"origin": (740050, 1045030)}),
    ("turned", 1000, 400, (500, 400), False, {"turn": (2.6, 3.0), "warp": (0.8, 1.0), "unequal": 0.005}),
    ("dense", 1000, 400, (500, 400), True, {"content": 2.5, "corner": "cross", "hatch_on_node": True}),
    ("small", 2000, 400, (1000, 800), False, {"arm": (2.0, 2.2), "width": (0.08, 0.1)}),
    ("labels", 1000, 300, (500, 400), True, {"speckle": 3.0, "label_share": 1.0, "coords_share": 1.0}),
]
STARTS = ("rough", "frame")
WORDS = ["Nová Ves", "Zahrádky", "Pod lesem", "louka", "orná", "Mlýnská", "Na Vršku", "potok", "zahrada", "les",
         "KN", "ostatní pl.", "Čtvrtě", "Řeka", "Úvoz"]


def sheet_name(kind, seed):
    tag, scale, dpi, _, damaged, _ = kind
    return f"o{scale}-{dpi}dpi-{'damaged' if damaged else 'clean'}-{tag}-{seed}"


class Sheet:
    """One sheet: the paper (mm from the map face's top-left corner, x right,
    y down), its image on the picture, the 1-bit raster and the truth."""

    def __init__(self, kind, seed):
        tag, scale, dpi, face_m, damaged, overrides = kind
        self.rng = np.random.default_rng([seed, scale, dpi, int(damaged), zlib.crc32(tag.encode())])
        self.scale, self.dpi, self.damaged, self.tag = scale, dpi, damaged, tag
        self.mpm = scale / 1000.0  # grid metres per paper mm
        self.dpmm = dpi / 25.4
        self.step_m = 100.0 * self.mpm
        self.x_od, self.y_od = overrides.get("origin", (740000, 1045000))
        self.x_do, self.y_do = self.x_od + face_m[0], self.y_od + face_m[1]
        self.fw, self.fh = face_m[0] / self.mpm, face_m[1] / self.mpm
        self.density = int(round(self.dpmm / self.mpm))
        u = self.rng.uniform
        pick = lambda values: values[int(self.rng.integers(len(values)))]
        band = lambda key, low, high: u(*overrides[key]) if key in overrides else u(low, high)
        self.style = {
            "cross": overrides.get("cross", "+"),
            "arm": band("arm", 2.0, 6.0),
            "width": band("width", 0.08, 0.3),
            "gap_share": overrides.get("gap_share", 0.1),
            "thicker_share": overrides.get("thicker_share", 0.12),
            "uneven_share": overrides.get("uneven_share", 0.06),
            "frame": overrides.get("frame", pick(["single", "double"])),
            "ticks": overrides.get("ticks", pick(["in", "in", "out", "both", "none"])),
            "corner": overrides.get("corner", "L"),
            "content": overrides.get("content", 1.0),
            "label_share": overrides.get("label_share", 0.3),
            "coords_share": overrides.get("coords_share", 0.15),
            "speckle": overrides.get("speckle", 1.0),
            "tear": overrides.get("tear", pick(["white", "white", "black"])),
        }
        self.overrides = overrides
        self.frame_w = u(0.15, 0.3) if self.style["frame"] == "double" else u(0.2, 0.5)
        self.outer_gap = u(3, 8) if self.style["frame"] == "double" else 0.0
        self.outer_w = u(0.6, 1.2)
        self.build_paper(band("turn", 0.0, 3.0) * pick([-1, 1]), band("warp", 0.3, 1.0),
                         overrides.get("unequal", u(0, 0.005)))
        self.img = np.zeros((self.height, self.width), bool)
        self.buckets, self.features, self.fonts = {}, [], {}
        # The ink's edge: white noise per pixel and a smooth field, both periodic tiles.
        white = self.rng.uniform(-1, 1, (509, 503))
        smooth = np.real(np.fft.ifft2(np.fft.fft2(self.rng.normal(size=(512, 512)))
                                      * np.exp(-0.5 * (np.add.outer(np.fft.fftfreq(512) ** 2, np.fft.fftfreq(512) ** 2)
                                                       * (2 * math.pi * 8) ** 2))))
        smooth /= np.abs(smooth).max()
        self.white_noise, self.smooth_noise = (u(0.2, 0.4) * white).astype(np.float32), (u(0.1, 0.3) * smooth).astype(np.float32)
        self.bleed = u(-0.1, 0.25)  # the scan's threshold: all strokes a little thinner or fatter

    # --- the paper on the picture -------------------------------------------------
    def build_paper(self, turn_deg, warp_mm, unequal):
        u = self.rng.uniform
        base = u(-0.004, 0.001)
        self.sx, self.sy = 1 + base, 1 + base + unequal * self.rng.choice([-1, 1])
        self.shear = u(-5e-4, 5e-4)
        self.turn = math.radians(turn_deg)
        self.cx, self.cy = self.fw / 2, self.fh / 2
        # A smooth warp: four wide Gaussian bumps, scaled so that the largest shift over the face is warp_mm.
        span = max(self.fw, self.fh)
        self.bumps = [(u(-0.2, 1.2) * self.fw, u(-0.2, 1.2) * self.fh, u(0.3, 0.8) * span, u(-1, 1), u(-1, 1))
                      for _ in range(4)]
        self.warp_k = 1.0
        gx, gy = np.meshgrid(np.linspace(0, self.fw, 25), np.linspace(0, self.fh, 21))
        wx, wy = self.warp(gx, gy)
        self.warp_k = warp_mm / np.hypot(wx, wy).max()
        self.warp_mm, self.turn_deg, self.unequal = warp_mm, turn_deg, unequal
        # The paper beyond the frame, then a white border of the scanner.
        margin = self.outer_gap + u(10, 18)
        t = np.linspace(0, 1, 200)
        bx = np.concatenate([-margin + t * (self.fw + 2 * margin), np.full(200, self.fw + margin),
                             -margin + t * (self.fw + 2 * margin), np.full(200, -margin)])
        by = np.concatenate([np.full(200, -margin), -margin + t * (self.fh + 2 * margin),
                             np.full(200, self.fh + margin), -margin + t * (self.fh + 2 * margin)])
        self.ox = self.oy = 0.0
        px, py = self.to_picture(bx, by)
        pad = u(0, 25)
        self.ox, self.oy = pad - px.min(), pad - py.min()
        self.width = int(math.ceil(px.max() - px.min() + 2 * pad))
        self.height = int(math.ceil(py.max() - py.min() + 2 * pad))
        self.margin = margin

    def warp(self, x, y):
        wx, wy = np.zeros_like(x, dtype=float), np.zeros_like(y, dtype=float)
        for bx, by, sigma, ax, ay in self.bumps:
            g = np.exp(-((x - bx) ** 2 + (y - by) ** 2) / (2 * sigma * sigma))
            wx, wy = wx + ax * g, wy + ay * g
        return wx * self.warp_k, wy * self.warp_k

    def to_picture(self, x, y):
        """Paper mm -> picture pixels (the centre of column c, row r at (c, r))."""
        x, y = np.asarray(x, float), np.asarray(y, float)
        wx, wy = self.warp(x, y)
        a = (x + wx - self.cx) * self.sx
        b = (y + wy - self.cy) * self.sy
        a = a + self.shear * b
        c, s = math.cos(self.turn), math.sin(self.turn)
        return self.ox + self.dpmm * (c * a - s * b), self.oy + self.dpmm * (s * a + c * b)

    def node_paper(self, X, Y):
        return (self.x_do - X) / self.mpm, (Y - self.y_od) / self.mpm

    # --- strokes: samples splatted as discs ------------------------------------------
    def segments(self, a, b, width, dash=None, phase=None, clip=True):
        """Straight strokes from a[i] to b[i] (paper mm) of width[i] mm; dash = (on, period) mm."""
        a, b = np.atleast_2d(np.asarray(a, float)), np.atleast_2d(np.asarray(b, float))
        width = np.broadcast_to(np.asarray(width, float), (len(a),))
        d = b - a
        length = np.hypot(d[:, 0], d[:, 1])
        n = np.ceil(length * self.dpmm / 0.4).astype(np.int64) + 2
        which = np.repeat(np.arange(len(a)), n)
        first = np.cumsum(n) - n
        t = (np.arange(n.sum()) - np.repeat(first, n)) / np.repeat(n - 1, n)
        x, y = a[which, 0] + d[which, 0] * t, a[which, 1] + d[which, 1] * t
        keep = np.ones(len(x), bool)
        if dash is not None:
            along = length[which] * t + (0 if phase is None else np.asarray(phase)[which])
            keep &= np.mod(along, dash[1]) < dash[0]
        if clip:
            keep &= (x >= 0) & (x <= self.fw) & (y >= 0) & (y <= self.fh)
        px, py = self.to_picture(x[keep], y[keep])
        self.push(px, py, np.maximum(width[which][keep] * self.dpmm / 2, 0.5))

    def polyline(self, points, width, dash=None, clip=True):
        points = np.asarray(points, float)
        steps = np.hypot(*np.diff(points, axis=0).T)
        self.segments(points[:-1], points[1:], width, dash, np.concatenate([[0], np.cumsum(steps)[:-1]]), clip)

    def push(self, px, py, half):
        reach = np.ceil(half + 0.9).astype(int)
        for r in np.unique(reach):
            m = reach == r
            self.buckets.setdefault(int(r), []).append((px[m], py[m], half[m]))
            if sum(len(p[0]) for p in self.buckets[int(r)]) > 3_000_000:
                self.flush(int(r))

    def flush(self, r):
        parts = self.buckets.pop(r, [])
        if not parts:
            return
        px, py, half = (np.concatenate(v) for v in zip(*parts))
        cx, cy = np.rint(px).astype(np.int64), np.rint(py).astype(np.int64)
        fx, fy = (px - cx).astype(np.float32), (py - cy).astype(np.float32)
        half = (half + self.bleed).astype(np.float32)
        wn, sn = self.white_noise, self.smooth_noise
        for dy in range(-r, r + 1):
            for dx in range(-r, r + 1):
                if math.hypot(max(abs(dx) - 0.5, 0), max(abs(dy) - 0.5, 0)) > r:
                    continue
                x, y = cx + dx, cy + dy
                inside = (x >= 0) & (x < self.width) & (y >= 0) & (y < self.height)
                x, y = x[inside], y[inside]
                d2 = (dx - fx[inside]) ** 2 + (dy - fy[inside]) ** 2
                radius = np.maximum(half[inside] + wn[y % 509, x % 503] + sn[y % 512, x % 512], 0.0)
                black = d2 <= radius * radius
                self.img[y[black], x[black]] = True

    def flush_all(self):
        for r in list(self.buckets):
            self.flush(r)

    # --- fills and text ------------------------------------------------------------------
    def fill(self, polygon, black=True):
        polygon = np.asarray(polygon, float)
        px, py = self.to_picture(polygon[:, 0], polygon[:, 1])
        x0, y0 = max(int(px.min()) - 1, 0), max(int(py.min()) - 1, 0)
        x1, y1 = min(int(px.max()) + 2, self.width), min(int(py.max()) + 2, self.height)
        if x1 <= x0 or y1 <= y0:
            return
        mask = Image.new("1", (x1 - x0, y1 - y0), 0)
        ImageDraw.Draw(mask).polygon(list(zip(px - x0, py - y0)), fill=1)
        mask = np.array(mask, bool)
        if black:
            self.img[y0:y1, x0:x1] |= mask
        else:
            self.flush_all()
            self.img[y0:y1, x0:x1] &= ~mask

    def text(self, words, centre, height_mm, angle_deg, note=True):
        """Text centred on a paper point, turned angle_deg anticlockwise; returns its box (paper mm) or None."""
        font = self.font(height_mm)
        left, top, right, bottom = font.getbbox(words)
        w_mm, h_mm = (right - left) / self.dpmm, (bottom - top) / self.dpmm
        a = math.radians(angle_deg)
        box = np.array([[c * math.cos(a) + r * math.sin(a), -c * math.sin(a) + r * math.cos(a)]
                        for c, r in ((-w_mm / 2, -h_mm / 2), (w_mm / 2, -h_mm / 2), (w_mm / 2, h_mm / 2), (-w_mm / 2, h_mm / 2))])
        box += centre
        if box[:, 0].min() < 0 or box[:, 1].min() < 0 or box[:, 0].max() > self.fw or box[:, 1].max() > self.fh:
            if note:
                return None
        glyphs = Image.new("L", (right - left + 4, bottom - top + 4), 0)
        ImageDraw.Draw(glyphs).text((2 - left, 2 - top), words, font=font, fill=255)
        glyphs = np.array(glyphs.rotate(angle_deg - self.turn_deg, expand=True, resample=Image.BILINEAR)) > 120
        px, py = self.to_picture(centre[0], centre[1])
        x0, y0 = int(round(float(px))) - glyphs.shape[1] // 2, int(round(float(py))) - glyphs.shape[0] // 2
        gx0, gy0 = max(0, -x0), max(0, -y0)
        x1, y1 = min(self.width, x0 + glyphs.shape[1]), min(self.height, y0 + glyphs.shape[0])
        if x1 > max(x0, 0) and y1 > max(y0, 0):
            self.img[max(y0, 0):y1, max(x0, 0):x1] |= glyphs[gy0:gy0 + y1 - max(y0, 0), gx0:gx0 + x1 - max(x0, 0)]
        if note:
            self.note(f"text '{words}' {height_mm:.1f} mm", np.vstack([box, box[:1]]), area=True)
        return box

    def note(self, what, points, area=False):
        """Something drawn, kept so that a failure can say what lay near its node."""
        self.features.append((what, np.asarray(points, float), area))

    # --- the drawing ---------------------------------------------------------------------------
    def draw(self):
        self.make_nodes()
        self.draw_content()
        self.draw_grid_marks()
        self.draw_frame()
        self.flush_all()
        self.draw_damage()
        self.flush_all()
        self.pick_rough_start()
        self.describe_nodes()

    def make_nodes(self):
        step = self.step_m
        xs = np.arange(math.ceil(self.x_od / step) * step, self.x_do + 1e-6, step)
        ys = np.arange(math.ceil(self.y_od / step) * step, self.y_do + 1e-6, step)
        grid_lines = self.style["cross"] == "grid"
        ticks = self.style["ticks"] != "none"
        self.nodes = []
        for Y in ys:
            for X in xs:
                x, y = self.node_paper(X, Y)
                side = abs(x) < 1e-6 or abs(x - self.fw) < 1e-6
                edge = abs(y) < 1e-6 or abs(y - self.fh) < 1e-6
                shape = "L" if side and edge else "T" if side or edge else "+"
                marked = shape != "T" or ticks or grid_lines
                px, py = self.to_picture(x, y)
                self.nodes.append({"grid": [float(X), float(Y)], "paper": [x, y], "picture": [float(px), float(py)],
                                   "shape": shape if marked else "-", "marked": marked, "present": marked,
                                   "drawn": "", "damage": "", "near": []})

    def random_point(self, inset=0.0):
        return np.array([self.rng.uniform(inset, self.fw - inset), self.rng.uniform(inset, self.fh - inset)])

    def label(self):
        r = self.rng.random()
        if r < 0.45:
            return str(int(self.rng.integers(1, 3999)))
        if r < 0.75:
            return f"{int(self.rng.integers(1, 3999))}/{int(self.rng.integers(1, 60))}"
        return WORDS[int(self.rng.integers(len(WORDS)))]

    def draw_content(self):
        u, rng = self.rng.uniform, self.rng
        area = self.fw * self.fh * self.style["content"]
        crosses = [n for n in self.nodes if n["shape"] == "+"]
        # Parcel boundaries: random walks with corners.
        for _ in range(int(area / 1800)):
            p, heading, points = self.random_point(), u(0, 2 * math.pi), []
            for _ in range(int(rng.integers(3, 12))):
                points.append(p.copy())
                heading += u(-0.8, 0.8)
                p = p + u(6, 40) * np.array([math.cos(heading), math.sin(heading)])
            points.append(p)
            width = u(0.1, 0.25)
            self.polyline(points, width)
            self.note(f"parcel line {width:.2f} mm", points)
        # Field strips: many parallel lines a few mm apart, as long narrow fields are drawn.
        for _ in range(int(area / 40000) + 1):
            c, angle, spacing = self.random_point(), u(0, math.pi), u(2, 6)
            along, across = np.array([math.cos(angle), math.sin(angle)]), np.array([-math.sin(angle), math.cos(angle)])
            count, length = int(rng.integers(6, 20)), u(30, 90)
            a = np.array([c + (k - count / 2) * spacing * across - length / 2 * along for k in range(count)])
            b = a + length * along + u(-2, 2, (count, 1)) * along
            self.segments(a, b, 0.13)
            self.note(f"field strips {spacing:.1f} mm apart at {math.degrees(angle):.0f} deg",
                      np.array([a[0], b[0], b[-1], a[-1], a[0]]), area=True)
        # Roads: two parallel lines; paths dashed; a dash-dot boundary.
        for k in range(int(area / 30000) + 2):
            p, heading, points = self.random_point(), u(0, 2 * math.pi), []
            for _ in range(6):
                points.append(p.copy())
                heading += u(-0.3, 0.3)
                p = p + u(20, 60) * np.array([math.cos(heading), math.sin(heading)])
            points.append(p)
            points = np.array(points)
            if k % 3 == 2:
                dash = (u(1.2, 2.5), u(2.0, 3.5)) if k % 2 else (3.0, 4.5)
                self.polyline(points, u(0.15, 0.35), dash=dash)
                self.note("dashed line", points)
                continue
            normal = np.array([-(points[1, 1] - points[0, 1]), points[1, 0] - points[0, 0]])
            normal /= np.hypot(*normal)
            half = u(2, 5)
            for side in (-1, 1):
                self.polyline(points + side * half * normal, 0.18)
            self.note(f"road edges {2 * half:.1f} mm apart", points)
        # Buildings: turned rectangles, outlined, most of them hatched.
        for _ in range(int(area / 4000)):
            c, w, h, angle = self.random_point(10), u(5, 18), u(4, 12), u(0, 180)
            corners = self.rectangle(c, w, h, angle)
            self.polyline(np.vstack([corners, corners[:1]]), u(0.18, 0.3))
            if rng.random() < 0.7:
                self.hatch(c, w, h, angle, angle + 45, u(0.6, 1.4), 0.1)
            self.note("building", np.vstack([corners, corners[:1]]), area=True)
        # Hatched areas without an outline (gardens, water).
        for _ in range(int(area / 25000) + 1):
            c, w, h, angle = self.random_point(15), u(15, 50), u(10, 35), u(0, 180)
            self.hatch(c, w, h, angle, u(0, 180), u(1.0, 2.2), 0.1)
        # Survey points: small circles, some with a dot, numbered.
        for _ in range(int(area / 3000)):
            self.survey_point(self.random_point(3))
        # Text.
        for _ in range(int(area / 1500)):
            self.text(self.label(), self.random_point(5), u(1.5, 4), 0 if rng.random() < 0.7 else u(-90, 90))
        # Around the crosses: what makes finding them hard on real sheets.
        for node in crosses:
            p = np.array(node["paper"])
            # One line of the map at most per cross, so that a failure has one cause to name.
            hazard = rng.choice(["none", "across", "along", "beside", "dashed", "circle"], p=[0.42, 0.3, 0.06, 0.08, 0.06, 0.08])
            if hazard == "across":
                self.line_through(p, u(0, math.pi), u(0, 2), u(30, 80), u(0.1, 0.25), "line across")
            elif hazard == "along":
                angle = u(4, 10) * rng.choice([-1, 1]) + 90 * rng.integers(0, 2)
                self.line_through(p, math.radians(angle), u(0, 0.3), u(30, 60), u(0.1, 0.2), "line nearly along an arm")
            elif hazard == "beside":
                off = u(0.6, 3) * rng.choice([-1, 1])
                self.line_through(p, math.pi / 2 * rng.integers(0, 2), off, u(30, 60), u(0.1, 0.2), "line beside an arm")
            elif hazard == "dashed":
                self.line_through(p, u(0, math.pi), u(0, 1.5), u(30, 60), u(0.15, 0.3), "dashed line", dash=(1.5, 2.5))
            elif hazard == "circle":
                angle, distance = u(0, 2 * math.pi), u(2, 6)
                self.survey_point(p + distance * np.array([math.cos(angle), math.sin(angle)]))
            if rng.random() < self.style["label_share"]:
                for _ in range(5):
                    angle, distance = u(0, 2 * math.pi), u(2.5, 8)
                    centre = p + distance * np.array([math.cos(angle), math.sin(angle)])
                    words, height = self.label(), u(1.6, 3)
                    angle = 0 if rng.random() < 0.6 else u(-60, 60)
                    if not self.covers(words, centre, height, angle, p, 0.4) and self.text(words, centre, height, angle) is not None:
                        break
            if rng.random() < self.style["coords_share"]:
                # The node's coordinates in a quadrant beside the cross, as many sheets print them.
                qx, qy = rng.choice([-1, 1]), rng.choice([-1, 1])
                height = u(1.6, 2.4)
                value = node["grid"][0] if rng.random() < 0.5 else node["grid"][1]
                words = f"{int(value) // 1000} {int(value) % 1000:03d}" if rng.random() < 0.5 else f"{int(value) % 1000:03d}"
                w = self.text_size(words, height)[0]
                centre = p + np.array([qx * (u(0.8, 2) + w / 2), qy * (u(0.6, 1.5) + height / 2)])
                self.text(words, centre, height, 0)
        if self.overrides.get("hatch_on_node") and crosses:
            for node in [crosses[int(i)] for i in rng.choice(len(crosses), min(2, len(crosses)), replace=False)]:
                self.hatch(np.array(node["paper"]) + u(-5, 5, 2), u(20, 30), u(15, 25), u(0, 180), u(20, 70), u(1.2, 2), 0.1)
                node["damage"] += "hatching drawn over the cross; "

    def font(self, height_mm):
        size = max(int(round(height_mm * self.dpmm * 1.35)), 7)
        return self.fonts.get(size) or self.fonts.setdefault(size, ImageFont.truetype(FONT, size))

    def text_size(self, words, height_mm):
        left, top, right, bottom = self.font(height_mm).getbbox(words)
        return (right - left) / self.dpmm, (bottom - top) / self.dpmm

    def covers(self, words, centre, height_mm, angle_deg, point, margin):
        """Whether the text's box comes within margin mm of point."""
        w, h = self.text_size(words, height_mm)
        a, d = math.radians(angle_deg), point - centre
        along, down = d[0] * math.cos(a) - d[1] * math.sin(a), d[0] * math.sin(a) + d[1] * math.cos(a)
        return abs(along) < w / 2 + margin and abs(down) < h / 2 + margin

    def rectangle(self, c, w, h, angle_deg):
        a = math.radians(angle_deg)
        e, f = np.array([math.cos(a), math.sin(a)]), np.array([-math.sin(a), math.cos(a)])
        return np.array([c - w / 2 * e - h / 2 * f, c + w / 2 * e - h / 2 * f, c + w / 2 * e + h / 2 * f, c - w / 2 * e + h / 2 * f])

    def hatch(self, c, w, h, angle_deg, hatch_deg, spacing, width):
        """Parallel lines inside a turned rectangle, clipped to it (Liang-Barsky in its own frame)."""
        t = math.radians(hatch_deg - angle_deg)
        direction = np.array([math.cos(t), math.sin(t)])
        normal = np.array([-direction[1], direction[0]])
        reach = math.hypot(w, h) / 2
        offsets = np.arange(-reach, reach, spacing)
        start = offsets[:, None] * normal - reach * direction
        t0, t1 = np.zeros(len(offsets)), np.full(len(offsets), 2 * reach)
        for axis, limit in ((0, w / 2), (1, h / 2)):
            dv = direction[axis]
            if abs(dv) < 1e-12:
                outside = np.abs(start[:, axis]) > limit
                t1[outside] = -1
                continue
            ta, tb = (-limit - start[:, axis]) / dv, (limit - start[:, axis]) / dv
            t0, t1 = np.maximum(t0, np.minimum(ta, tb)), np.minimum(t1, np.maximum(ta, tb))
        ok = t1 > t0
        a_local, b_local = start[ok] + t0[ok, None] * direction, start[ok] + t1[ok, None] * direction
        turn = math.radians(angle_deg)
        rot = np.array([[math.cos(turn), -math.sin(turn)], [math.sin(turn), math.cos(turn)]])
        if ok.any():
            self.segments(a_local @ rot.T + c, b_local @ rot.T + c, width)
        corners = self.rectangle(c, w, h, angle_deg)
        self.note(f"hatching {spacing:.1f} mm", np.vstack([corners, corners[:1]]), area=True)

    def survey_point(self, c):
        r = self.rng.uniform(0.4, 1.0)
        a = np.linspace(0, 2 * math.pi, 40)
        ring = c + r * np.column_stack([np.cos(a), np.sin(a)])
        self.polyline(ring, 0.12)
        if self.rng.random() < 0.3:
            self.fill(c + 0.25 * np.column_stack([np.cos(a), np.sin(a)]))
        self.note(f"survey circle r {r:.1f} mm", ring)
        if self.rng.random() < 0.5:
            self.text(str(int(self.rng.integers(1, 999))), c + np.array([r + 2.2, -r - 1]), 1.6, 0)

    def line_through(self, p, angle, offset, length, width, what, dash=None):
        e = np.array([math.cos(angle), math.sin(angle)])
        c = p + offset * np.array([-e[1], e[0]])
        points = np.array([c - length / 2 * e, c + length / 2 * e])
        self.polyline(points, width, dash=dash)
        self.note(f"{what} at {math.degrees(angle) % 180:.0f} deg, {abs(offset):.1f} mm off the centre, {width:.2f} mm", points)

    def draw_grid_marks(self):
        s, u, rng = self.style, self.rng.uniform, self.rng
        base, arm = s["width"], s["arm"]
        if s["cross"] == "grid":
            # Full grid lines; on damaged sheets a few pieces near nodes are missing.
            xs = sorted({n["paper"][0] for n in self.nodes})
            ys = sorted({n["paper"][1] for n in self.nodes})
            gaps = {}
            if self.damaged:
                for node in self.nodes:
                    if node["shape"] == "+" and rng.random() < 0.12:
                        vertical = bool(rng.random() < 0.5)
                        start = rng.choice([-1, 1]) * u(0.8, 3)
                        length = u(0.5, 2)
                        x, y = node["paper"]
                        key = ("v", x) if vertical else ("h", y)
                        along = (y if vertical else x) + start
                        gaps.setdefault(key, []).append((min(along, along + length * np.sign(start)),
                                                         max(along, along + length * np.sign(start))))
                        node["damage"] += f"{'vertical' if vertical else 'horizontal'} line broken {abs(start):.1f} mm from the node; "
            for key, fixed, full in [(("v", x), x, self.fh) for x in xs] + [(("h", y), y, self.fw) for y in ys]:
                pieces, at = [], 0.0
                for g0, g1 in sorted(gaps.get(key, [])):
                    pieces.append((at, g0))
                    at = g1
                pieces.append((at, full))
                a = np.array([[fixed, p0] if key[0] == "v" else [p0, fixed] for p0, _ in pieces])
                b = np.array([[fixed, p1] if key[0] == "v" else [p1, fixed] for _, p1 in pieces])
                self.segments(a, b, base)
            for node in self.nodes:
                node["drawn"] = f"crossing of full grid lines {base:.2f} mm ({base * self.dpmm:.1f} px)"
            return
        directions = {"E": (1, 0), "W": (-1, 0), "S": (0, 1), "N": (0, -1)}
        for node in self.nodes:
            p = np.array(node["paper"])
            if node["shape"] != "+":
                continue
            this_arm = arm * u(0.95, 1.05)
            w = base * (u(1.2, 1.5) if rng.random() < s["thicker_share"] else 1.0)
            wv = w * (u(1.3, 1.5) if rng.random() < s["uneven_share"] else 1.0)
            gap = min(u(0.15, 0.45), 0.2 * this_arm) if rng.random() < s["gap_share"] else 0.0
            node["drawn"] = (f"cross arm {this_arm:.1f} mm ({this_arm * self.dpmm:.0f} px), width {w:.2f}/{wv:.2f} mm "
                             f"({max(w * self.dpmm, 1):.1f}/{max(wv * self.dpmm, 1):.1f} px)"
                             + (f", centre gap {2 * gap:.2f} mm ({2 * gap * self.dpmm:.0f} px)" if gap else ""))
            broken = self.damaged and rng.random() < 0.14
            spoilt = rng.choice(list(directions)) if broken else None
            how = rng.choice(["missing", "cut", "short"], p=[0.45, 0.35, 0.2]) if broken else None
            for name, (dx, dy) in directions.items():
                pieces = [(gap, this_arm)]
                if name == spoilt:
                    if how == "missing":
                        pieces = []
                    elif how == "cut":
                        at, length = u(0.3, 0.7) * this_arm, u(0.3, 1.0)
                        pieces = [(gap, at), (at + length, this_arm)]
                    else:
                        pieces = [(gap, this_arm * u(0.3, 0.6))]
                    node["damage"] += f"arm {name} {how}; "
                e = np.array([dx, dy], float)
                for r0, r1 in pieces:
                    self.segments(p + r0 * e, p + r1 * e, wv if dx == 0 else w)

    def draw_frame(self):
        s, u = self.style, self.rng.uniform
        fw, fh, w = self.fw, self.fh, self.frame_w
        ext = u(3, 6) if s["corner"] == "cross" else w / 2
        lines = [((-ext, 0), (fw + ext, 0)), ((-ext, fh), (fw + ext, fh)), ((0, -ext), (0, fh + ext)), ((fw, -ext), (fw, fh + ext))]
        self.segments([a for a, _ in lines], [b for _, b in lines], w, clip=False)
        if s["frame"] == "double":
            g, ow = self.outer_gap, self.outer_w
            corners = np.array([(-g, -g), (fw + g, -g), (fw + g, fh + g), (-g, fh + g), (-g, -g)])
            a, b = corners[:-1], corners[1:]
            along = (b - a) / np.hypot(*(b - a).T)[:, None]
            self.segments(a - ow / 2 * along, b + ow / 2 * along, ow, clip=False)  # square corners
        tick = s["arm"]
        outward = self.outer_gap if s["frame"] == "double" else tick
        for node in self.nodes:
            if node["shape"] != "T":
                continue
            x, y = node["paper"]
            inward = np.array([1.0 if abs(x) < 1e-6 else -1.0 if abs(x - fw) < 1e-6 else 0.0,
                               1.0 if abs(y) < 1e-6 else -1.0 if abs(y - fh) < 1e-6 else 0.0])
            p = np.array([x, y])
            if s["cross"] == "grid":
                node["drawn"] = f"grid line meeting the frame ({s['frame']} frame {w:.2f} mm)"
                continue
            node["drawn"] = f"tick {s['ticks']} {tick:.1f} mm on the {s['frame']} frame ({w:.2f} mm)"
            if s["ticks"] in ("in", "both"):
                self.segments(p, p + tick * inward, s["width"], clip=False)
            if s["ticks"] in ("out", "both"):
                self.segments(p, p - outward * inward, s["width"], clip=False)
            # Its coordinate beyond the frame.
            value = node["grid"][1] if inward[0] else node["grid"][0]
            words = f"{int(value) // 1000} {int(value) % 1000:03d}"
            beyond = p - (self.outer_gap + 3) * inward + (np.array([0, -2]) if inward[0] else np.array([2 + len(words), 0]))
            self.text(words, beyond, 2.0, 90 if inward[0] else 0, note=False)
        for node in self.nodes:
            if node["shape"] == "L":
                node["drawn"] = f"frame corner ({s['frame']}, {w:.2f} mm, {'lines crossing' if s['corner'] == 'cross' else 'L'})"
            elif node["shape"] == "-":
                node["drawn"] = "frame line without a tick (nothing to find)"
        self.text(f"KATASTRÁLNÍ MAPA  1 : {self.scale}", np.array([fw / 2, -self.outer_gap - 6]), 4, 0, note=False)
        self.text(f"list {int(self.rng.integers(1, 99))}-{int(self.rng.integers(1, 9))}",
                  np.array([fw - 20, fh + self.outer_gap + 5]), 3, 0, note=False)

    def draw_damage(self):
        u, rng = self.rng.uniform, self.rng
        area_px = self.width * self.height
        # Dust (black specks) on every scan; drop-outs in the ink on damaged ones.
        self.specks(int(area_px / (4000 if self.damaged else 20000) * self.style["speckle"]), True)
        if not self.damaged:
            return
        self.specks(int(area_px / 2500), False)
        crosses = [n for n in self.nodes if n["shape"] in "+T"]
        for k in range(10):
            radius = u(0.5, 2.5)
            if k < 5 and crosses:
                node = crosses[int(rng.integers(len(crosses)))]
                angle, distance = u(0, 2 * math.pi), radius * 1.3 + u(0.5, 3)  # clear of the centre
                c = np.array(node["paper"]) + distance * np.array([math.cos(angle), math.sin(angle)])
            else:
                c = self.random_point(5)
            a = np.linspace(0, 2 * math.pi, 18, endpoint=False)
            blot = c + (radius * u(0.6, 1.3, 18))[:, None] * np.column_stack([np.cos(a), np.sin(a)])
            self.fill(blot)
            self.note(f"blot r {radius:.1f} mm", np.vstack([blot, blot[:1]]), area=True)
        # A torn corner, beyond the frame: paper gone (white) or the scanner's lid showing (black).
        tx, ty = u(0.15, 0.3) * self.fw, u(0.15, 0.3) * self.fh
        far = self.margin + 30
        t = np.linspace(0, 1, 30)
        edge = np.column_stack([tx * (1 - t), ty * t]) + u(-2.5, 2.5, (30, 2))
        torn = np.vstack([[[-far, -far], [tx, -far]], edge, [[-far, ty]]])
        corner = int(rng.integers(4))
        if corner & 1:
            torn[:, 0] = self.fw - torn[:, 0]
        if corner & 2:
            torn[:, 1] = self.fh - torn[:, 1]
        black = self.style["tear"] == "black"
        self.fill(torn, black)
        self.tear = {"corner": ["top left", "top right", "bottom left", "bottom right"][corner], "black": black}
        for node in self.nodes:
            p = np.array(node["paper"])
            if inside(torn, p):
                node["present"] = False
                node["damage"] += f"torn away ({'black' if black else 'white'}); "
            elif any(inside(torn, p + self.style["arm"] * np.array(e)) for e in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                node["damage"] += f"an arm's end in the torn corner ({'black' if black else 'white'}); "
        if self.overrides.get("scanner_edge"):
            # The scanner's black edge along the picture's left side, ragged.
            rows = np.arange(self.height)
            depth = (u(8, 30) + 6 * np.sin(rows / u(40, 200))).astype(int)
            self.img[:, :int(depth.max())] |= np.arange(int(depth.max()))[None, :] < depth[:, None]

    def specks(self, count, black):
        self.flush_all()
        x = self.rng.integers(0, self.width - 3, count)
        y = self.rng.integers(0, self.height - 3, count)
        size = self.rng.integers(1, 3, count)
        for dy in range(2):
            for dx in range(2):
                m = (dx < size) & (dy < size)
                self.img[y[m] + dy, x[m] + dx] = black

    def pick_rough_start(self):
        """Three marked nodes far apart, each clicked 1-4 % of the step off."""
        step_px = 100 * self.dpmm
        chosen = []
        for target in ((0.15, 0.15), (0.85, 0.2), (0.2, 0.85)):
            candidates = [n for n in self.nodes if n["present"] and n["shape"] in "+T" and n not in chosen]
            candidates.sort(key=lambda n: (n["shape"] != "+", bool(n["damage"]),
                                           math.hypot(n["paper"][0] - target[0] * self.fw, n["paper"][1] - target[1] * self.fh)))
            chosen.append(candidates[0])
        self.rough = []
        for node, letter in zip(chosen, "ABC"):
            off, angle = self.rng.uniform(0.01, 0.04) * step_px, self.rng.uniform(0, 2 * math.pi)
            self.rough.append({"point": letter, "grid": node["grid"],
                               "picture": [node["picture"][0] + off * math.cos(angle), node["picture"][1] + off * math.sin(angle)]})

    def describe_nodes(self):
        """For each node, what lies within reach of its arms (nearest first)."""
        reach = self.style["arm"] + 2.5
        for node in self.nodes:
            p = np.array(node["paper"])
            near = []
            for what, points, area in self.features:
                a, b = points[:-1], points[1:]
                if len(a) == 0:
                    continue
                d = b - a
                t = np.clip(((p - a) * d).sum(1) / np.maximum((d * d).sum(1), 1e-12), 0, 1)
                distance = np.hypot(*(a + t[:, None] * d - p).T).min()
                if area and inside(points, p):
                    distance = 0.0
                if distance <= reach:
                    near.append((distance, what))
            node["near"] = [f"{what} ({distance:.1f} mm)" for distance, what in sorted(near)[:6]]

    def save(self, folder, name):
        picture = os.path.join(folder, name + ".tif")
        temporary = picture + ".tmp.tif"
        driver = gdal.GetDriverByName("GTiff")
        data = driver.Create(temporary, self.width, self.height, 1, gdal.GDT_Byte,
                             ["NBITS=1", "COMPRESS=CCITTFAX4", "PHOTOMETRIC=MINISWHITE"])
        data.SetMetadata({"TIFFTAG_XRESOLUTION": str(self.dpi), "TIFFTAG_YRESOLUTION": str(self.dpi),
                          "TIFFTAG_RESOLUTIONUNIT": "2"})
        data.GetRasterBand(1).WriteArray(self.img.astype(np.uint8))  # MINISWHITE: 1 is black
        data = None
        os.replace(temporary, picture)
        for start in STARTS:
            if start == "rough":
                pictures = [r["picture"] for r in self.rough]
                grids = [r["grid"] for r in self.rough]
            else:
                pictures = grids = [[0, 0]] * 3
            lines = [name + ".tif", f"{name}.{start}.out.bmp"]
            lines += [f"{x:.3f} {y:.3f}" for x, y in pictures + grids]
            lines += [f"{self.x_od:.3f} {self.x_do:.3f}", f"{self.y_od:.3f} {self.y_do:.3f}", str(self.density), "", "  "]
            with open(os.path.join(folder, f"{name}.{start}.mvp"), "w", newline="") as file:
                file.write("\r\n".join(lines) + "\r\n")
        truth = {"picture": name + ".tif", "width": self.width, "height": self.height, "scale": self.scale, "dpi": self.dpi,
                 "damaged": self.damaged, "step_m": self.step_m, "step_px": 100 * self.dpmm,
                 "crop": [self.x_od, self.x_do, self.y_od, self.y_do], "pixels_per_metre": self.density,
                 "style": {**self.style, "frame_mm": self.frame_w, "outer_gap_mm": self.outer_gap},
                 "paper": {"turn_deg": self.turn_deg, "scale_x": self.sx, "scale_y": self.sy, "shear": self.shear,
                           "warp_mm": self.warp_mm},
                 "tear": getattr(self, "tear", None), "rough_start": self.rough,
                 "nodes": [{k: v for k, v in n.items()} for n in self.nodes]}
        with open(os.path.join(folder, name + ".truth.json.tmp"), "w") as file:
            json.dump(truth, file, indent=1, ensure_ascii=False)
        os.replace(os.path.join(folder, name + ".truth.json.tmp"), os.path.join(folder, name + ".truth.json"))


def inside(polygon, p):
    polygon = np.asarray(polygon)
    x, y = polygon[:, 0], polygon[:, 1]
    xj, yj = np.roll(x, 1), np.roll(y, 1)
    crosses = ((y > p[1]) != (yj > p[1])) & (p[0] < (xj - x) * (p[1] - y) / np.where(yj == y, 1e-12, yj - y) + x)
    return bool(crosses.sum() % 2)


def make_sheet(job):
    kind, seed, folder = job
    name = sheet_name(kind, seed)
    sheet = Sheet(kind, seed)
    sheet.draw()
    sheet.save(folder, name)
    return name, sheet.width, sheet.height


# --- running and scoring ---------------------------------------------------------------------

def node_key(grid):
    return (round(grid[0] * 1000), round(grid[1] * 1000))


def run_finder(batch, folder, name, start, step):
    project = os.path.join(folder, f"{name}.{start}.mvp")
    with tempfile.TemporaryDirectory(prefix="other-sheets-") as scratch:
        command = [batch, "-q", "--crosses", f"{step:g}", "--transform", "piecewise",
                   "-o", os.path.join(scratch, "out.bmp"), "--report", "-", project]
        done = subprocess.run(command, capture_output=True, text=True)
    reports = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    report = reports[0] if reports else {}
    return report, done.returncode, done.stderr.strip()


def score(report, truth):
    nodes = {node_key(n["grid"]): n for n in truth["nodes"]}
    result = {"present": sum(n["present"] for n in truth["nodes"]), "found": 0, "used": 0, "false": 0, "guess": 0,
              "lost": 0, "errors": [], "missed": [], "wrong": []}
    hit = set()
    points_at = {}
    for point in report.get("control_points", []):
        if point.get("kind") != "found":
            continue
        key = node_key(point["grid"])
        points_at.setdefault(key, []).append(point)
        if not point.get("enabled"):
            continue
        result["used"] += 1
        node = nodes.get(key)
        error = math.dist(point["picture"], node["picture"]) if node else float("inf")
        if node is None or (not node["present"] and (node["marked"] or error > FALSE_PX)) or error > FALSE_PX:
            result["false"] += 1
            result["wrong"].append((node, point, error))
        elif not node["present"]:
            result["guess"] += 1
        else:
            hit.add(key)
            result["errors"].append(error)
    result["found"] = len(hit)
    for key, node in nodes.items():
        if node["present"] and key not in hit:
            result["missed"].append((node, points_at.get(key, [])))
            # Lost: the right candidate was found, then rejected.
            result["lost"] += any(math.dist(p["picture"], node["picture"]) <= FALSE_PX for p in points_at.get(key, []))
    return result


def drawing_class(node):
    """What is drawn at a node, in the classes the found share is told by: the
    crosses the goals speak of (arms of 3 mm or more, lines of 0.1 mm or more)
    apart from the smaller ones this script adds."""
    drawn = node["drawn"] or ""
    m = re.match(r"cross arm ([\d.]+) mm .*width ([\d.]+)/([\d.]+) mm", drawn)
    if m:
        small = float(m.group(1)) < 3 or min(float(m.group(2)), float(m.group(3))) < 0.095
        return "cross, arms under 3 mm or lines under 0.1 mm" if small else "cross, arms 3-6 mm, lines 0.1 mm or more"
    for prefix, name in (("tick", "frame tick"), ("frame corner", "frame corner"), ("crossing of full", "full grid lines crossing"),
                         ("grid line meeting", "full grid line meeting the frame")):
        if drawn.startswith(prefix):
            return name
    return "other"


def rms(errors):
    return math.sqrt(sum(e * e for e in errors) / len(errors)) if errors else float("nan")


def describe(node):
    parts = [node["drawn"] or "?"]
    if node["damage"]:
        parts.append(node["damage"].rstrip("; "))
    if node["near"]:
        parts.append("near: " + "; ".join(node["near"]))
    return " | ".join(parts)


def main():
    arguments = [a for i, a in enumerate(sys.argv[1:], 1) if not a.startswith("--")
                 and sys.argv[i - 1] not in ("--seeds", "--only")]
    build = os.path.abspath(arguments[0] if arguments else "build")
    seeds = int(sys.argv[sys.argv.index("--seeds") + 1]) if "--seeds" in sys.argv else 1
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else ""
    batch = os.path.join(build, "bin", "mapotvar-batch")
    folder = os.path.join(build, "other-sheets")
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(batch):
        sys.exit(f"{batch} is missing: build first")
    sheets = [(kind, seed) for seed in range(1, seeds + 1) for kind in KINDS if only in sheet_name(kind, seed)]
    script_time = os.path.getmtime(os.path.abspath(__file__))
    stale = [(kind, seed, folder) for kind, seed in sheets
             if not os.path.exists(os.path.join(folder, sheet_name(kind, seed) + ".truth.json"))
             or os.path.getmtime(os.path.join(folder, sheet_name(kind, seed) + ".truth.json")) < script_time]
    if stale:
        print(f"drawing {len(stale)} sheets into {folder} ...", flush=True)
        with ProcessPoolExecutor(max_workers=min(2, os.cpu_count() or 1)) as pool:
            for name, width, height in pool.map(make_sheet, stale):
                print(f"  {name}: {width} x {height} ({width * height / 1e6:.0f} Mpx)", flush=True)

    rows, kinds, failures, classes = [], {}, [], {}
    for kind, seed in sheets:
        name = sheet_name(kind, seed)
        with open(os.path.join(folder, name + ".truth.json")) as file:
            truth = json.load(file)
        for start in STARTS:
            report, status, stderr = run_finder(batch, folder, name, start, truth["step_m"])
            s = score(report, truth)
            crosses = report.get("crosses") or {}
            note = "" if status == 0 else f"exit {status}"
            rows.append((name, start, crosses.get("start") or "-", s, note))
            k = kinds.setdefault(("damaged" if truth["damaged"] else "clean", start),
                                 {"present": 0, "found": 0, "lost": 0, "used": 0, "false": 0, "guess": 0, "errors": []})
            for field in ("present", "found", "lost", "used", "false", "guess"):
                k[field] += s[field]
            k["errors"] += s["errors"]
            missed = {node_key(node["grid"]) for node, _ in s["missed"]}
            for node in truth["nodes"]:
                if node["present"]:
                    c = classes.setdefault(drawing_class(node), [0, 0])
                    c[0] += node_key(node["grid"]) not in missed
                    c[1] += 1
            command = (f"cd {folder} && {batch} --crosses {truth['step_m']:g} --transform piecewise --info {name}.{start}.mvp")
            if status != 0 or not report.get("control_points"):
                failures.append(f"{name} {start}: exit {status}: {(report.get('error') or stderr)[:300]}\n    {command}")
                continue
            lines = []
            for node, points in s["missed"]:
                said = "; ".join(f"{'used' if p.get('enabled') else 'rejected: ' + (p.get('reason') or '')} at "
                                 f"({p['picture'][0]:.1f}, {p['picture'][1]:.1f}), "
                                 f"{math.dist(p['picture'], node['picture']):.1f} px off, score {p.get('score') or 0:.2f}"
                                 for p in points) or "nothing"
                lines.append(f"  missed {node['shape']} X {node['grid'][0]:.0f} Y {node['grid'][1]:.0f} at "
                             f"({node['picture'][0]:.1f}, {node['picture'][1]:.1f}): report: {said}\n      drawn: {describe(node)}")
            for node, point, error in s["wrong"]:
                where = f"X {point['grid'][0]:.0f} Y {point['grid'][1]:.0f}"
                if node is None:
                    lines.append(f"  false {where} at ({point['picture'][0]:.1f}, {point['picture'][1]:.1f}): no such node")
                    continue
                dx, dy = point["picture"][0] - node["picture"][0], point["picture"][1] - node["picture"][1]
                lines.append(f"  false {node['shape']} {where} at ({point['picture'][0]:.1f}, {point['picture'][1]:.1f}), truth "
                             f"({node['picture'][0]:.1f}, {node['picture'][1]:.1f}), off ({dx:+.1f}, {dy:+.1f}) = {error:.1f} px, "
                             f"score {point.get('score') or 0:.2f}\n      drawn: {describe(node)}")
            if lines:
                failures.append(f"{name} {start}:\n" + "\n".join(lines) + f"\n    {command}")

    print(f"\n{'sheet':<34} {'start':<6} {'said':<6} {'nodes':>5} {'found':>5} {'lost':>5} {'used':>5} {'false':>5} "
          f"{'guess':>5} {'RMS px':>7} {'max px':>7}")
    for name, start, said, s, note in rows:
        largest = max(s["errors"]) if s["errors"] else float("nan")
        print(f"{name:<34} {start:<6} {said[:6]:<6} {s['present']:>5} {s['found']:>5} {s['lost']:>5} {s['used']:>5} {s['false']:>5} "
              f"{s['guess']:>5} {rms(s['errors']):7.3f} {largest:7.3f} {note}")
    print(f"\n{'kind':<18} {'found':>17} {'lost':>5} {'false used':>16} {'guess':>5} {'RMS px':>7} {'max px':>7}")
    for (damage, start), k in sorted(kinds.items()):
        share = k["found"] / k["present"] if k["present"] else 0
        false_share = k["false"] / k["used"] if k["used"] else 0
        largest = max(k["errors"]) if k["errors"] else float("nan")
        print(f"{damage + ', ' + start:<18} {k['found']:>4}/{k['present']:<4} {100 * share:5.1f} % {k['lost']:>5} {k['false']:>4}/{k['used']:<4} "
              f"{100 * false_share:4.1f} % {k['guess']:>5} {rms(k['errors']):7.3f} {largest:7.3f}")
    print(f"\n{'drawn at the node (both starts)':<48} {'found':>17}")
    for name, (found, present) in sorted(classes.items()):
        print(f"{name:<48} {found:>5}/{present:<5} {100 * found / present:5.1f} %")
    print("\nfailures" + ("" if failures else ": none"))
    for text in failures:
        print(text)


if __name__ == "__main__":
    main()
