#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine: wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
# The Wine prefix lives in the build tree, is made once (under a lock, since CTest runs
# tests side by side) and never sees the user's own ~/.wine.
set -euo pipefail
prefix="$1"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine=/usr/lib/wine/wine64
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      DISPLAY= "$wine" wineboot --init >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver -w || true
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
DISPLAY= exec "$wine" "$@"
