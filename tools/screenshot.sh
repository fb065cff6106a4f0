#!/usr/bin/env bash
# Starts the window on the bundled example under Xvfb and saves what a person sees.
#   tools/screenshot.sh BUILD_DIR OUTPUT.png [PROJECT]
set -euo pipefail
build=$1 output=$2 project=${3:-examples/sheet.mvp}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bin/mapotvar" "$project" &
app=$!
sleep "${SCREENSHOT_DELAY:-3}"
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/bin/mapotvar-grab-screen" "$output"
echo "Screenshot: $output"
