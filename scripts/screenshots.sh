#!/usr/bin/env bash
# Photographs the real window in its four states (ready, downloading, complete, error with its
# details open) under Xvfb, with a local download service behind it, and saves them as PNG files.
#   scripts/screenshots.sh [output folder]        (default: build/screenshots)
# BUILD_DIR chooses the build tree (default: build/default, configured if missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
build=$(realpath -m "${BUILD_DIR:-$root/build/default}")

if [ -z "${LUMIKON_IN_XVFB:-}" ]; then
  "$root/scripts/setup.sh"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target ui_screenshot_driver -j2 >/dev/null
  mkdir -p "$out"
  rm -f "$out"/{ready,downloading,complete,error}.png
  # 96 dpi, so one point is 4/3 of a pixel, as on a standard desktop.
  exec xvfb-run -a -s "-screen 0 1280x960x24 -dpi 96" \
    env LUMIKON_IN_XVFB=1 QT_QPA_PLATFORM=xcb BUILD_DIR="$build" "$0" "$out"
fi

driver="$build/tests/ui/ui_screenshot_driver"

# A window manager draws the title bars (the window's title is part of its look).
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

count=0
# The driver names each state and the screen area to capture, then waits for the file.
while read -r word name x y w h; do
  [ "$word" = shot ] || continue
  sleep 0.3  # let the last repaint reach the screen
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/.$name.png"
  mv "$out/.$name.png" "$out/$name.png"
  echo "saved $out/$name.png (${w}x${h})"
  count=$((count + 1))
done < <(timeout 120 "$driver" "$out")

[ "$count" -eq 4 ] || { echo "expected 4 screenshots, got $count" >&2; exit 1; }
