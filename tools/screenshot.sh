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
set -euo pipefail
mode=window
case "${1:-}" in
--run) mode=run; shift ;;
--dialog | --pick | --points) mode=${1#--}; shift ;;
esac
build=$1 output=$2 project=${3:-examples/sheet.mvp}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
scratch=$(mktemp -d)
if [ $mode = run ] && [ -z "${3:-}" ]; then
    # The example at 100 pixels per metre (a 2.6-gigapixel output), written to
    # a scratch folder: long enough to be caught running.
    project=$scratch/run.mvp
    python3 - "$PWD/examples" "$scratch" <<'PY'
import sys
examples, scratch = sys.argv[1], sys.argv[2]
lines = open(f"{examples}/sheet.mvp", "rb").read().split(b"\r\n")
lines[0] = f"{examples}/sheet.bmp".encode()
lines[1] = f"{scratch}/out.bmp".encode()
lines[10] = b"100"
lines[11] = f"{examples}/sheet.pol".encode()
open(f"{scratch}/run.mvp", "wb").write(b"\r\n".join(lines))
PY
fi
if [ $mode = points ]; then
    # The example beside a points file: a 90 m lattice placed on the picture
    # by A, B and C, with a few tenths of a pixel of error and one point 9 px off.
    project=$scratch/points.mvp
    python3 - "$PWD/examples" "$scratch" <<'PY'
import sys
examples, scratch = sys.argv[1], sys.argv[2]
lines = open(f"{examples}/sheet.mvp", "rb").read().split(b"\r\n")
lines[0] = f"{examples}/sheet.bmp".encode()
lines[1] = f"{scratch}/out.bmp".encode()
lines[11] = f"{examples}/sheet.pol".encode()
open(f"{scratch}/points.mvp", "wb").write(b"\r\n".join(lines))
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
*) grab ;;
esac
echo "Screenshot: $output"
