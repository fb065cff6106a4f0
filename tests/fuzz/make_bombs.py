#!/usr/bin/env python3
"""Writes the hand-made small hostile pictures kept in regressions/<format>/
(files named bomb-*): for each kind of cheap file that asks for an expensive
picture, one sample at the most its size rule lets a file of its bytes claim,
so that bench/bombs.py shows the worst the rule allows. Needs cjpeg and
jpegtran (Debian package libjpeg-turbo-progs) for the JPEG ones.

    tests/fuzz/make_bombs.py [OUTPUT_FOLDER]   (default: regressions/)
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "regressions")

# The allowances of picture/DecodeLimits.h (picture bytes a file byte).
JPEG_HUFFMAN, JPEG_ARITHMETIC, GIF, METAFILE = 512, 128, 2048, 1024


def write(folder, name, data):
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    with open(os.path.join(out, folder, name), "wb") as f:
        f.write(data)
    assert len(data) < 65536, name


# ---------------------------------------------------------------- JPEG

def run(*command, stdin=None):
    return subprocess.run(command, input=stdin, capture_output=True, check=True).stdout


def pgm(width, height, grey=255):
    return b"P5 %d %d 255\n" % (width, height) + bytes([grey]) * (width * height)


def noise_ppm(width, height, seed=1):
    # Busy content, so that a small picture takes many bytes.
    x, pixels = seed, bytearray()
    for _ in range(width * height * 3):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        pixels.append(x >> 23 & 0xFF)
    return b"P6 %d %d 255\n" % (width, height) + bytes(pixels)


def patch_size(jpeg, width, height):
    """The frame header's size fields changed, nothing else."""
    for marker in (b"\xff\xc0", b"\xff\xc1", b"\xff\xc2", b"\xff\xc9", b"\xff\xca"):
        at = jpeg.find(marker)
        if at >= 0:
            return jpeg[:at + 5] + struct.pack(">HH", height, width) + jpeg[at + 9:]
    raise ValueError("no frame header")


def largest(size, bytes_per_pixel, allowance):
    """The largest square picture (a multiple of 16) that the rule lets size bytes claim."""
    side = int(math.sqrt(size * allowance / bytes_per_pixel)) // 16 * 16
    return side


def jpegs():
    small = run("cjpeg", "-quality", "95", stdin=noise_ppm(160, 120))
    # Baseline colour whose data ends long before its patched size: with the
    # end marker, and cut short without one.
    side = largest(len(small), 3, JPEG_HUFFMAN)
    write("jpeg", "bomb-baseline-patched-premature-eoi.jpg", patch_size(small, side, side))
    write("jpeg", "bomb-baseline-patched-cut.jpg", patch_size(small, side, side)[:-2])
    progressive = run("cjpeg", "-quality", "95", "-progressive", stdin=noise_ppm(160, 120))
    side = largest(len(progressive), 3, JPEG_HUFFMAN)
    write("jpeg", "bomb-progressive-patched.jpg", patch_size(progressive, side, side))
    # Arithmetic coding may end its data early (zeros follow): the size rule alone holds it.
    arithmetic = run("cjpeg", "-quality", "95", "-arithmetic", "-grayscale", stdin=noise_ppm(160, 120))
    side = largest(len(arithmetic), 1, JPEG_ARITHMETIC)
    write("jpeg", "bomb-arithmetic-grey-patched.jpg", patch_size(arithmetic, side, side))
    # A blank progressive picture in 100 scans (every AC coefficient in a band
    # of its own, most bit by bit: libjpeg's tools write no more), then its
    # last scan repeated: each scan is a pass over the whole picture.
    blank = run("cjpeg", "-optimize", "-grayscale", stdin=pgm(4096, 4096))
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as script:
        script.write("0: 0-0, 0, 0;\n")
        for k in range(1, 64):
            script.write(f"0: {k}-{k}, 0, {1 if k <= 36 else 0};\n")
        for k in range(1, 37):
            script.write(f"0: {k}-{k}, 1, 0;\n")
    try:
        hundred = run("jpegtran", "-optimize", "-scans", script.name, stdin=blank)
    finally:
        os.remove(script.name)
    write("jpeg", "bomb-progressive-100-scans.jpg", hundred)
    last = hundred.rfind(b"\xff\xc4")  # the last scan with its own table
    scan = hundred[last:-2]
    repeats = (60000 - len(hundred)) // len(scan)
    write("jpeg", "bomb-progressive-repeated-scans.jpg", hundred[:-2] + scan * repeats + b"\xff\xd9")


# ---------------------------------------------------------------- GIF

def lzw(indexes, code_size):
    """GIF LZW, with a clear code whenever the table fills (as real encoders do)."""
    clear, end = 1 << code_size, (1 << code_size) + 1
    bits, nbits, coded = 0, 0, bytearray()

    def put(code, width):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            coded.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def fresh():
        return {bytes([k]): k for k in range(min(clear, 256))}, end + 1, code_size + 1

    table, next_code, width = fresh()
    put(clear, width)
    w = b""
    for i in indexes:
        c = bytes([i])
        if w + c in table or not w:
            w += c
            continue
        put(table[w], width)
        if next_code < 4096:
            table[w + c] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            put(clear, width)
            table, next_code, width = fresh()
        w = c
    put(table[w], width)
    put(end, width)
    if nbits:
        coded.append(bits & 0xFF)
    return bytes(coded)


def sub_blocks(data):
    return b"".join(bytes([len(data[k:k + 255])]) + data[k:k + 255] for k in range(0, len(data), 255)) + b"\x00"


def gif(screen, frame, code_size, data, colours=2):
    bits = max(1, (colours - 1).bit_length()) - 1
    head = b"GIF89a" + struct.pack("<HHBBB", screen[0], screen[1], 0x80 | bits, 0, 0)
    palette = b"".join(bytes([k * 255 // (colours - 1)] * 3) for k in range(colours))
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, frame[0], frame[1], 0)
    return head + palette + image + bytes([code_size]) + sub_blocks(data) + b"\x3b"


def gifs():
    frame = (64, 64)
    data = lzw([k % 2 for k in range(frame[0] * frame[1])], 2)
    padding = b"\x21\xfe" + sub_blocks(bytes(20000))  # a comment pays for the screen
    write("gif", "bomb-small-frame-large-screen.gif",
          fit(lambda side: gif((side, side), frame, 2, data)[:-1] + padding + b"\x3b", 1, GIF))
    # Code size 9 (the reader of its own): the canvas is held at 4 bytes a pixel.
    data9 = lzw([k % 256 for k in range(frame[0] * frame[1])], 9)
    write("gif", "bomb-wide-code-large-screen.gif",
          fit(lambda side: gif((side, side), frame, 9, data9, colours=256)[:-1] + padding + b"\x3b", 4, GIF))
    # A frame as large as the rule allows whose LZW data stops early.
    blank = lzw([0] * (1 << 20), 2)
    side = int(math.sqrt(len(blank) * 4 * GIF)) // 8 * 8
    write("gif", "bomb-frame-data-cut.gif", gif((side, side), (side, side), 2, blank * 4))


# ---------------------------------------------------------------- ICO

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rows, interlace=0, colour_type=6):
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, interlace)) +
            png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b""))


def ico(entry):
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(entry), 22) + entry


def icos():
    # Rows of a blank RGBA picture, deflated: a real, complete PNG at the most the rule allows.
    side = 2048
    raw = (b"\x00" + bytes(side * 4)) * side
    whole = png(side, side, zlib.compress(raw, 9))
    write("ico", "bomb-png-entry-blank-2048.ico", ico(whole))
    # The same rows claimed for a picture eight times as tall: too little data for its rows.
    write("ico", "bomb-png-entry-rows-missing.ico", ico(png(side, side * 8, zlib.compress(raw, 9))))
    # An image data chunk whose length runs past the entry.
    write("ico", "bomb-png-entry-chunk-past-end.ico", ico(whole[:len(whole) // 2]))
    # Interlaced, cut inside the data, without its end chunk.
    interlaced = png(8192, 8192, zlib.compress(bytes(60000 * 1032), 9), interlace=1)
    write("ico", "bomb-png-entry-interlaced-cut.ico", ico(interlaced[:-12][:-100]))


# ---------------------------------------------------------------- WMF, EMF

def wmf_record(function, *words, raw=b""):
    params = struct.pack("<%dh" % len(words), *words) + raw
    if len(params) % 2:
        params += b"\x00"
    return struct.pack("<IH", 3 + len(params) // 2, function) + params


def wmf(side, records):
    records = b"".join(records) + wmf_record(0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, side, side, 96, 0)
    checksum = 0
    for k in range(0, 20, 2):
        checksum ^= struct.unpack("<H", placeable[k:k + 2])[0]
    header = struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(records)) // 2, 4, 200, 0)
    return placeable + struct.pack("<H", checksum) + header + records


def fit(make, bytes_per_pixel, allowance):
    """make(side) with the largest side the rule lets its bytes claim (its size does not depend on side)."""
    size = len(make(16))
    return make(math.isqrt(size * allowance // bytes_per_pixel) - 1)


def colour(r, g, b):
    return struct.pack("<BBBB", r, g, b, 0)


def metafiles():
    brush = wmf_record(0x02FC, 0, raw=colour(0, 0, 0) + b"\x00\x00")  # solid black
    hatch = wmf_record(0x02FC, 2, raw=colour(0, 0, 0) + b"\x05\x00")
    wide_pen = wmf_record(0x02FA, 0, 200, 0, raw=colour(0, 0, 0))
    select = [wmf_record(0x012D, k) for k in range(3)]
    count = 60000 // 14

    def whole(side):
        return side, side, 0, 0

    def rectangles(side):
        return wmf(side, [brush, select[0]] + [wmf_record(0x041B, *whole(side))] * count)

    def ellipses(side):
        return wmf(side, [hatch, wide_pen, select[0], select[1]] + [wmf_record(0x0418, *whole(side))] * count)

    def clip_changes(side):
        # Every drawing after a change of the clipping area.
        records = [brush, select[0]]
        for k in range(60000 // 28):
            x, y = k * 7 % (side - 4), k * 13 % (side - 4)
            records += [wmf_record(0x0415, y + 3, x + 3, y, x), wmf_record(0x041B, 2, 2, 0, 0)]
        return wmf(side, records)

    def texts(side):
        # Glyphs as large as allowed, over and over.
        font = wmf_record(0x02FB, -30000, 0, 0, 0, 700, 0, 0, 0, 0, raw=b"DejaVu Sans\x00")
        return wmf(side, [font, select[0]] + [wmf_record(0x0A32, 0, 0, 4, 0, raw=b"MMMM")] * (60000 // 18))

    def bitmaps(side):
        # A tiny bitmap stretched over the whole picture, over and over.
        dib = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 1, 0, 8, 0, 0, 2, 0) + colour(0, 0, 0) + colour(255, 255, 255) + bytes(8)
        blt = wmf_record(0x0B41, 0x0020, 0x00CC, 2, 2, 0, 0, side, side, 0, 0, raw=dib)
        return wmf(side, [blt] * (60000 // len(blt)))

    for name, make in (("full-rectangles", rectangles), ("hatched-ellipses-wide-pen", ellipses),
                       ("clip-changes", clip_changes), ("huge-text", texts), ("stretched-bitmaps", bitmaps)):
        write("wmf", f"bomb-{name}.wmf", fit(make, 4, METAFILE))

    # EMF: a frame at the size limit, covered by rectangles and by long wide dashed lines.
    def emf_record(kind, payload):
        return struct.pack("<II", kind, 8 + len(payload)) + payload

    def emf(side, records):
        records = b"".join(records) + emf_record(14, struct.pack("<III", 0, 16, 20))
        frame_mm = side * 2540 // 96
        header = struct.pack("<iiii", 0, 0, side - 1, side - 1) + struct.pack("<iiii", 0, 0, frame_mm, frame_mm)
        header += struct.pack("<IIIIHHIIIiiii", 0x464D4520, 0x10000, 88 + len(records), 3 + len(records) // 8, 4, 0, 0, 0, 0,
                              9600, 9600, 2540, 2540)
        return emf_record(1, header) + records

    emf_brush = emf_record(39, struct.pack("<III", 1, 0, 0) + struct.pack("<I", 0))
    pen = emf_record(38, struct.pack("<IIiiI", 2, 0x10000 | 1, 300, 0, 0))  # geometric dashed, 300 wide
    emf_select = [emf_record(37, struct.pack("<I", 1)), emf_record(37, struct.pack("<I", 2))]

    def emf_rectangles(side):
        rect = emf_record(43, struct.pack("<iiii", 0, 0, side * 100, side * 100))
        return emf(side, [emf_brush, emf_select[0]] + [rect] * (60000 // 24))

    def emf_lines(side):
        far = 2_000_000_000
        line = emf_record(4, bytes(16) + struct.pack("<I", 2) + struct.pack("<iiii", -far, 10, far, side * 100 - 10))
        return emf(side, [pen, emf_select[1]] + [line] * (60000 // len(line)))

    write("emf", "bomb-full-rectangles.emf", fit(emf_rectangles, 4, METAFILE))
    write("emf", "bomb-long-dashed-lines.emf", fit(emf_lines, 4, METAFILE))


jpegs()
gifs()
icos()
metafiles()
