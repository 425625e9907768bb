#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine: wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
# The Wine prefix lives in the build tree, is made once (under a lock, since CTest runs
# tests side by side) and never sees the user's own ~/.wine or home: Wine links the prefix's
# Downloads, Documents and Desktop to the home's folders of those names, so it is made with a
# home of its own that has them, whatever the machine user's home holds.
set -euo pipefail
prefix="$1"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine=/usr/lib/wine/wine64
ready="$prefix/.ready-3"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      rm -rf "$prefix" "$prefix.home"
      mkdir -p "$prefix" "$prefix.home/Downloads" "$prefix.home/Documents" "$prefix.home/Desktop"
      HOME="$prefix.home" DISPLAY= "$wine" wineboot --init >/dev/null 2>&1 || true
      # The window names Arial, which Windows has: Liberation Sans has its metrics.
      DISPLAY= "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ \
        /d 'Liberation Sans' /f >/dev/null 2>&1 || true
      # And in the system's font folder, where Windows keeps Arial: Qt's offscreen platform
      # reads its fonts from a folder, not through the system.
      for font in /usr/share/fonts/truetype/liberation*/LiberationSans-*.ttf; do
        [ -f "$font" ] && cp "$font" "$prefix/drive_c/windows/Fonts/"
      done
      /usr/lib/wine/wineserver -w || true
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi
DISPLAY= exec "$wine" "$@"
