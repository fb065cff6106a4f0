#!/usr/bin/env bash
# The window as a person sees it, under Xvfb:
#   tools/screenshot.sh BUILD_DIR OUTPUT.png [PROJECT]           the project open in the window
#   tools/screenshot.sh --run BUILD_DIR OUTPUT.png [PROJECT]     the same during a run ("Start" clicked);
#                                                                prints the window's title before, during and after
#   tools/screenshot.sh --dialog BUILD_DIR OUTPUT.png [PROJECT]  the screen with "Vstupní obrázek"'s file dialog open
#   tools/screenshot.sh --pick BUILD_DIR OUTPUT.png [PROJECT]    "Bod A" armed, the pointer over the preview (drawn in)
#   tools/screenshot.sh --points BUILD_DIR OUTPUT.png            the example with a lattice of further points (one
#                                                                planted wrong), the points table shown, sorted by |v|;
#                                                                then OUTPUT-mesh.png: the mesh shown, two zooms smaller
#   tools/screenshot.sh --find BUILD_DIR OUTPUT.png              a synthetic sheet of 7,300 crosses (a 20 m grid),
#                                                                "Najít kříže" caught working (the progress in the
#                                                                strip); then OUTPUT-table.png: the table after it
set -euo pipefail
mode=window
case "${1:-}" in
--run) mode=run; shift ;;
--dialog | --pick | --points | --find) mode=${1#--}; shift ;;
esac
build=$1 output=$2 project=${3:-examples/sheet.mvp}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
scratch=$(mktemp -d)
# The example's project copied into the scratch folder, its files named in
# full, the output written there; a second argument sets the density.
example_project() {
    python3 - "$PWD/examples" "$scratch" "$1" "${2:-}" <<'PY'
import sys
examples, scratch, name, density = sys.argv[1:5]
lines = open(f"{examples}/sheet.mvp", "rb").read().split(b"\r\n")
lines[0] = f"{examples}/sheet.bmp".encode()
lines[1] = f"{scratch}/out.bmp".encode()
if density:
    lines[10] = density.encode()
lines[11] = f"{examples}/sheet.pol".encode()
open(f"{scratch}/{name}.mvp", "wb").write(b"\r\n".join(lines))
PY
}
if [ $mode = run ] && [ -z "${3:-}" ]; then
    # The example at 100 pixels per metre (a 2.6-gigapixel output), written to
    # a scratch folder: long enough to be caught running.
    project=$scratch/run.mvp
    example_project run 100
fi
if [ $mode = points ]; then
    # The example beside a points file: a 90 m lattice placed on the picture
    # by A, B and C, with a few tenths of a pixel of error and one point 9 px off.
    project=$scratch/points.mvp
    example_project points
    python3 - "$scratch" <<'PY'
import sys
scratch = sys.argv[1]
lines = open(f"{scratch}/points.mvp", "rb").read().split(b"\r\n")
num = lambda i: [float(v) for v in lines[i].split()]
pic, grid = [num(2), num(3), num(4)], [num(5), num(6), num(7)]
# grid -> picture through the three points: x and y as a + b dX + c dY.
def solve(rows, rhs):
    m = [r[:] + [v] for r, v in zip(rows, rhs)]
    for i in range(3):
        p = max(range(i, 3), key=lambda k: abs(m[k][i])); m[i], m[p] = m[p], m[i]
        for k in range(3):
            if k != i:
                f = m[k][i] / m[i][i]; m[k] = [a - f * b for a, b in zip(m[k], m[i])]
    return [m[i][3] / m[i][i] for i in range(3)]
rows = [[1, g[0] - grid[0][0], g[1] - grid[0][1]] for g in grid]
cx, cy = solve(rows, [p[0] for p in pic]), solve(rows, [p[1] for p in pic])
out = ["MAPOTVAR BODY 1", "transform\taffine", "reject\t3"]
n = 0
for Y in range(1045000, 1045451, 90):
    for X in range(740120, 740581, 90):
        dx, dy = X - grid[0][0], Y - grid[0][1]
        x, y = cx[0] + cx[1] * dx + cx[2] * dy, cy[0] + cy[1] * dx + cy[2] * dy
        if not (20 < x < 1180 and 20 < y < 880):
            continue
        n += 1
        x += 0.1 * ((n * 7) % 9 - 4); y += 0.1 * ((n * 5) % 9 - 4)
        if n == 9:
            x += 9
        out.append(f"P{n}\tclicked\t1\t{x:.2f}\t{y:.2f}\t{X}\t{Y}\t")
open(f"{scratch}/points.mvb", "w").write("\n".join(out) + "\n")
PY
fi
if [ $mode = find ]; then
    # 8000 x 6000 px at 4 px a metre, turned by 0.8 degrees; a cross every
    # 20 m (80 px), arms 30 px, strokes 3 px; A, B and C clicked a few pixels off.
    project=$scratch/find.mvp
    python3 - "$scratch" <<'PY'
import math, struct, sys
scratch = sys.argv[1]
W, H = 8000, 6000
stride = (W + 31) // 32 * 4
bits = bytearray(stride * H)
turn = math.radians(0.8)
def picture(X, Y):
    dx, dy = 742000 - X, Y - 1045000
    return (4 * (math.cos(turn) * dx - math.sin(turn) * dy) + 10, 4 * (math.sin(turn) * dx + math.cos(turn) * dy) + 10)
def dot(x, y):
    if 0 <= x < W and 0 <= y < H:
        bits[(H - 1 - y) * stride + (x >> 3)] |= 0x80 >> (x & 7)
for X in range(740020, 741981, 20):
    for Y in range(1045020, 1046481, 20):
        cx, cy = picture(X, Y)
        for ux, uy in ((math.cos(turn), math.sin(turn)), (-math.sin(turn), math.cos(turn))):
            for t in range(-60, 61):
                for w in (-1, 0, 1):
                    dot(round(cx + ux * t / 2 - uy * w), round(cy + uy * t / 2 + ux * w))
header = struct.pack("<2sIHHI", b"BM", 62 + len(bits), 0, 0, 62)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 1, 0, len(bits), 2835, 2835, 2, 2)
open(f"{scratch}/find.bmp", "wb").write(header + info + bytes([255, 255, 255, 0, 0, 0, 0, 0]) + bits)
abc = [(741900, 1045100), (740100, 1045100), (741900, 1046400)]
clicked = [picture(*g) for g in abc]
clicked = [(x + dx, y + dy) for (x, y), (dx, dy) in zip(clicked, [(5, -4), (-6, 3), (4, 5)])]
lines = [f"{scratch}/find.bmp", f"{scratch}/out.bmp"] + [f"{x:.3f} {y:.3f}" for x, y in clicked] + \
        [f"{X:.3f} {Y:.3f}" for X, Y in abc] + ["740020.000 741980.000", "1045020.000 1046480.000", "1", "", ""]
open(f"{scratch}/find.mvp", "wb").write("\r\n".join(lines).encode() + b"\r\n")
PY
fi
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display QT_QPA_PLATFORM=xcb
"$build/bin/mapotvar" "$project" &
app=$!
sleep "${SCREENSHOT_DELAY:-3}"
window=$(xdotool search --sync --pid $app | tail -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
grab() { "$build/bin/mapotvar-grab-screen" "$@" "$output" "$X" "$Y" "$WIDTH" "$HEIGHT"; }
# The title as the window manager reads it (the desktop's name for the program).
title() { xprop -id "$window" _NET_WM_NAME | sed 's/^[^=]*= //'; }
# Menu places, from the window's top-left corner: the menu bar's "Paramerty"
# and "Start", and the items of "Paramerty".
paramerty() { xdotool mousemove $((X + 142)) $((Y + 8)) click 1; sleep 0.6; }
case $mode in
run)
    # "Start" in the menu bar, found by its place in the window. The picture
    # kept is the last one taken while the pass still ran: once the output
    # file appears, the pass is over.
    echo "Title before the run: $(title)"
    xdotool mousemove $((X + 198)) $((Y + 8)) click 1
    sleep 0.8
    grab
    for _ in $(seq 50); do [[ $(title) == *%* ]] && break; sleep 0.2; done
    echo "Title during the run: $(title)"
    for _ in $(seq 30); do
        sleep 0.3
        { compgen -G "$scratch/.out.bmp.*" || compgen -G "$scratch/out.bmp"; } >/dev/null && break
        grab
    done
    for _ in $(seq 300); do [[ $(title) == *%* ]] || break; sleep 0.3; done
    echo "Title after the run:  $(title)"
    ;;
dialog)
    paramerty
    xdotool mousemove $((X + 188)) $((Y + 28)) click 1 # "Vstupní obrázek"
    sleep 1.5
    X=0 Y=0 WIDTH=1024 HEIGHT=768 grab
    ;;
pick)
    paramerty
    xdotool mousemove $((X + 188)) $((Y + 73)) # "Sesouhlasovací body"
    sleep 0.4
    xdotool mousemove $((X + 330)) $((Y + 73)) click 1 # "Bod A"
    sleep 0.5
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    sleep 0.5
    grab --cursor
    ;;
points)
    # The window made larger, the panel shown from "Paramerty"'s last item,
    # the table sorted by |v| (its header, found by its place in the panel).
    paramerty
    xdotool key Up Return
    sleep 0.8
    xdotool windowmove "$window" 0 0 windowsize "$window" 1000 740
    sleep 1.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + ${SORT_X:-547})) $((Y + ${SORT_Y:-525})) click 1
    sleep 0.6
    grab
    # Then the mesh shown (its box in the panel) and two zooms smaller (Ctrl+-), beside it as NAME-mesh.png.
    xdotool mousemove $((X + ${MESH_X:-229})) $((Y + ${MESH_Y:-499})) click 1
    sleep 1
    xdotool key ctrl+minus ctrl+minus
    sleep 1.5
    output=${output%.png}-mesh.png
    grab
    ;;
find)
    # "Paramerty" > "Sesouhlasovací body" > "Najít kříže" by the keyboard, the
    # step typed; the picture kept is the last one taken while the title shows
    # the percentage. Then the panel, the window made larger.
    paramerty
    xdotool key Down Down Down Right
    sleep 0.4
    xdotool key Down Down Down Return
    sleep 0.8
    xdotool key ctrl+a type 20
    xdotool key Return
    for _ in $(seq 50); do [[ $(title) == *%* ]] && break; sleep 0.1; done
    echo "Title during the find: $(title)"
    grab
    # Kept near the middle of the search: the last picture before 40 %.
    for _ in $(seq 300); do
        [[ $(title) =~ ([0-9]+)%\ kříže ]] && ((BASH_REMATCH[1] < 40)) || break
        grab
        sleep 0.05
    done
    for _ in $(seq 300); do [[ $(title) == *%* ]] || break; sleep 0.2; done
    echo "Title after the find: $(title)"
    sleep 1
    paramerty
    xdotool key Up Return
    sleep 0.8
    xdotool windowmove "$window" 0 0 windowsize "$window" 1000 740
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    output=${output%.png}-table.png
    grab
    ;;
*) grab ;;
esac
echo "Screenshot: $output"
