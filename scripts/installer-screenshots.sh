#!/usr/bin/env bash
# Photographs the Windows installer's pages and the uninstaller's first page as a customer sees
# them: the real installer under Wine on a virtual display with a window manager, driven by the
# keyboard (xdotool), in a throw-away Wine prefix.
#   scripts/installer-screenshots.sh [--exe FILE] [output folder]   (default: build/screenshots)
# FILE is the program to package (default: build/windows-cross-app/src/app/LumikonDownloader.exe).
# Saves installer-welcome.png, installer-directory.png, installer-finish.png and
# uninstaller-confirm.png; docs/ holds copies named screenshot-<name>.png.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
exe="$src/build/windows-cross-app/src/app/LumikonDownloader.exe"
if [ "${1:-}" = --exe ]; then exe=$2; shift 2; fi
out=$(realpath -m "${1:-$src/build/screenshots}")
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver

if [ -z "${LUMIKON_IN_DISPLAY:-}" ]; then
  for tool in makensis "$wine" Xvfb xdotool import openbox; do
    command -v "$tool" >/dev/null ||
      { echo "$tool is missing: scripts/setup.sh and scripts/setup.sh windows install it" >&2; exit 1; }
  done
  [ -f "$exe" ] || { echo "No program at $exe: build the windows-cross-app preset first" >&2; exit 1; }
  exec "$src/scripts/virtual-display.sh" 1024x768x24 env LUMIKON_IN_DISPLAY=1 "$0" --exe "$exe" "$out"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-installer-shots-XXXXXX")
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64 HOME="$work/home"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wm=""
cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$HOME" "$out"

# The installer, made through the project's own install rules and CPack settings.
cmake -S "$src/tests/tools/package_project" -B "$work/project" -DLUMIKON_SOURCE_DIR="$src" \
  -DLUMIKON_EXECUTABLE="$exe" -DLUMIKON_VERSION="$(sed -n 's/^project(LumikonDownloader VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" \
  -DLUMIKON_PACKAGE_LAYOUT=flat -DLUMIKON_FIXED_PLATFORM=windows >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
(cd "$work/project" && cpack -G NSIS) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
installer=$(ls "$work"/project/*-setup.exe)

# A window manager draws the title bars, where the installer's caption shows.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
"$wine" wineboot --init >"$work/wine.log" 2>&1 || true
"$wineserver" -w

window_named() {  # title; prints the id of the visible window once it shows
  for _ in $(seq 300); do
    id=$(LC_ALL=C.UTF-8 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window named $1" >&2
  return 1
}
shoot() {  # window id, name
  sleep 1.5  # let the page finish painting
  import -frame -window "$1" "$out/.$2.png"
  mv "$out/.$2.png" "$out/$2.png"
  echo "saved $out/$2.png"
}
press() {  # window id, key
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers "$2"
}

"$wine" "$installer" >>"$work/wine.log" 2>&1 &
setup=$(window_named "Установка Загрузчика ЛУМИКОНА")
shoot "$setup" installer-welcome
press "$setup" Return
sleep 1
shoot "$setup" installer-directory
press "$setup" Return
# The copying page passes by itself; the finish page has «Готово» as its default button.
for _ in $(seq 150); do
  [ -f "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/LumikonDownloader/Uninstall.exe" ] && break
  sleep 0.2
done
sleep 2
shoot "$setup" installer-finish
# Untick «Запустить…» and finish, so that nothing starts.
press "$setup" space
press "$setup" Return
"$wineserver" -w

"$wine" 'C:\users\'"$(id -un)"'\AppData\Local\Programs\LumikonDownloader\Uninstall.exe' >>"$work/wine.log" 2>&1 &
remove=$(window_named "Удаление Загрузчика ЛУМИКОНА")
shoot "$remove" uninstaller-confirm
press "$remove" Escape
"$wineserver" -w
