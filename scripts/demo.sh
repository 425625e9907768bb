#!/usr/bin/env bash
# The whole program on this machine in one command: installs what is missing, builds, starts
# the stand-in download service with a demo product on a free loopback port, and opens the
# window with a demo access code. Without a display the same demo runs on a virtual display
# (Xvfb): the script types the code, presses the button, waits for the download to finish,
# saves screenshots and checks the saved file byte for byte.
#
# Usage: scripts/demo.sh [options]
#   --headless        use the virtual display even when a real one is there
#   --build-dir DIR   build in DIR (default: the "default" preset, build/default)
#   --no-build        use what DIR already holds; skips setup.sh and the build
#   --demo-dir DIR    where the demo keeps its files (default: <build dir>/demo)
#   --size MIB        size of the demo product file (default 24)
#   --rate KIB        service speed limit in KiB/s, so the bar is seen moving (default 4096; 0: none)
#   --drop-after N    the service drops the download's connection once after N bytes, so the
#                     program is seen to go on where it stopped (default 0: never)
#   --close-after N   ends the program (as a closed window or a crash would) once the service has
#                     sent the file up to byte N, then starts it again and enters the same code:
#                     the download goes on from the bytes the record kept. With --drop-after
#                     below N, a drop then a close: the bytes before the drop are kept too
#                     (default 0: never; Linux only)
#   --outage S        the line goes down for S seconds at the service's first drop (--drop-after,
#                     a third of the file unless given): longer than the program's five minutes
#                     of patience, the download fails but keeps its partial file, and once the
#                     line is back the same code goes on from the kept bytes (Linux only)
#   --windows         the Windows program instead (cross-built with the windows-cross-app preset),
#                     under Wine in a prefix of the demo's own, always on the virtual display;
#                     its screenshots are named screenshot-windows-*.png
set -euo pipefail

script=$(realpath "$0")
repo=$(dirname "$(dirname "$script")")

WINDOWS_CODE=DEMO-WIN-2718
MAC_CODE=DEMO-MAC-2718
WINDOWS_FILE="ЛУМИКОН-демо-Windows.bin"
MAC_FILE="ЛУМИКОН-демо-Mac.bin"
WINDOW_TITLE="Загрузчик ЛУМИКОНА"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

say() { printf '%s\n' "$*"; }
fail() {
  say "demo: $*" >&2
  exit 1
}

# Waits until a visible window whose title contains $2 belongs to process $1; prints its id.
# Wine's windows carry no process id of ours: for them $4 is "any" and the title decides.
wait_for_window() {  # pid, title, seconds[, any]
  local deadline=$((SECONDS + $3)) id owner=(--pid "$1")
  [ "${4:-}" = any ] && owner=()
  while [ $SECONDS -lt $deadline ]; do
    kill -0 "$1" 2>/dev/null || return 1
    id=$(xdotool search --all --onlyvisible "${owner[@]}" --name "$2" 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then
      printf '%s\n' "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# Types the code into the program's window $1 as the user does and presses the button.
enter_code() {  # window, code
  # The preparation sequence ends by putting the focus into the code entry (after 950 ms).
  sleep 2
  xdotool windowfocus --sync "$1"
  xdotool type --delay 40 "$2"
  # Enter is bound to nothing: Tab moves the focus to «Продолжить загрузку», Space presses it.
  xdotool key Tab space
}

# Starts the program (the Windows one under Wine) and enters the code as the user does: sets
# app_pid and window, and waits until the service has seen activation number $3.
start_and_enter_code() {  # code, platform, activations so far + 1
  local code=$1 platform=$2 wanted=$3
  if [ "$platform" = windows ]; then
    "$WINE" "$demo/app-windows/LumikonDownloader.exe" >>"$demo/app.log" 2>&1 &
  else
    "$demo/app/lumikon-downloader" >>"$demo/app.log" 2>&1 &
  fi
  app_pid=$!
  window=$(wait_for_window "$app_pid" "$WINDOW_TITLE" 60 $owner) || fail "the window did not appear (see $demo/app.log)"
  if [ "$platform" = linux ]; then
    # The product's icon for the title bar and the task switcher (Qt sends it up to 128 px).
    local icons
    icons=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' |
      sort -u | tr '\n' ' ') || true
    [[ "$icons" == *"Icon (16 x 16)"* && "$icons" == *"Icon (128 x 128)"* ]] ||
      fail "the window does not carry the product's icon (_NET_WM_ICON: ${icons:-none})"
  fi
  enter_code "$window" "$code"
  local deadline=$((SECONDS + 30))
  until [ "$(grep -c "^activat" "$demo/service.log")" -ge "$wanted" ]; do
    [ $SECONDS -lt $deadline ] || fail "the service saw no activation: the code did not reach the window"
    sleep 0.2
  done
}

# The bytes of the download on the disk as the program's record of its partial file says.
recorded_bytes() {
  local record
  for record in "$HOME/.local/state/lumikon-downloader/partials"/*.json; do
    [ -f "$record" ] || continue
    grep -o '"flushed":[0-9]*' "$record" | cut -d: -f2
    return 0
  done
  echo 0
}

# Waits until a dialog of process $1 is open; prints its id.
wait_for_dialog() {  # pid, seconds
  local deadline=$((SECONDS + $2)) dialog=""
  while [ -z "$dialog" ] && [ $SECONDS -lt $deadline ]; do
    dialog=$(wait_for_window "$1" "Загрузка завершена|Не удалось загрузить" 1 $owner) || true
    [ -n "$dialog" ] || sleep 0.3
  done
  [ -n "$dialog" ] && printf '%s\n' "$dialog"
}

# Runs inside the virtual display: plays the user's part and checks the outcome.
drive() {  # demo dir, code, product file, linux|windows, close after bytes, outage seconds, drop after bytes
  local demo=$1 code=$2 product=$3 platform=${4:-linux} close_after=${5:-0} outage=${6:-0} drop_after=${7:-0} owner="" shots=screenshot
  [ "$platform" = windows ] && owner=any shots=screenshot-windows
  # xdotool matches and types the Cyrillic title and code only under a UTF-8 locale; CI may
  # run with none at all.
  export LC_ALL=C.UTF-8
  # The download lands in the demo folder, not in the Downloads folder of whoever runs this;
  # the program's state (the support log, the records of partial files) stays there too.
  export HOME="$demo/home"
  unset XDG_STATE_HOME
  rm -rf "$HOME"
  mkdir -p "$HOME"
  # A window of the program already open for this user would otherwise take the demo's start
  # (one window per user, kept through a lock in the runtime folder).
  export XDG_RUNTIME_DIR="$demo/run"
  rm -rf "$XDG_RUNTIME_DIR"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  local downloads="$HOME/Downloads"
  : >"$demo/app.log"
  if [ "$platform" = windows ]; then
    # A prefix of the demo's own, made with this home: Wine links the prefix's Downloads to it.
    # Its user has a long Cyrillic name, as many customers have: Wine names C:\users\<name>
    # after USER, so the path the program shows and saves to is a long Cyrillic one.
    export USER="${DEMO_WINE_USER:-Пользовательница_Александра_Константиновна}"
    export WINEPREFIX="$demo/wine" WINEDEBUG=-all WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    rm -rf "$WINEPREFIX"
    mkdir -p "$HOME/Downloads" "$HOME/Desktop" "$HOME/Documents"
    "$WINE" wineboot --init >"$demo/app.log" 2>&1 || true
    # Windows has Arial; Liberation Sans has its metrics.
    "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ \
      /d 'Liberation Sans' /f >>"$demo/app.log" 2>&1 || true
    "$WINESERVER" -w
    downloads="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/Downloads"
  fi
  local app_pid window dialog kept=0 partial asked_before=0
  partial="$downloads/$(basename "$product").part"
  start_and_enter_code "$code" "$platform" 1

  if [ "$outage" -gt 0 ]; then
    # The program waits the outage out for five minutes, then gives up.
    local deadline=$((SECONDS + outage + 600)) began=""
    dialog=""
    while [ -z "$dialog" ]; do
      [ $SECONDS -lt $deadline ] || fail "no dialog during the outage"
      [ -n "$began" ] || ! grep -q "^outage:" "$demo/service.log" || began=$SECONDS
      dialog=$(wait_for_window "$app_pid" "Загрузка завершена|Не удалось загрузить" 1 $owner) || true
    done
    if [ "$(xdotool getwindowname "$dialog")" = "Не удалось загрузить" ]; then
      sleep 0.5
      import -window root "$demo/$shots-outage.png"
      kept=$(recorded_bytes)
      [ -f "$partial" ] && [ "$kept" -gt 0 ] || fail "the failed download kept no partial file"
      say "The download gave up during the outage and kept $kept bytes in $partial; screenshot: $demo/$shots-outage.png"
      xdotool windowfocus --sync "$dialog" key Return
      [ -n "$began" ] || fail "the service never began its outage"
      while [ $((SECONDS - began)) -le "$outage" ]; do sleep 1; done
      # No window manager here to click into the window: it is ended and started again, and
      # the same code entered.
      kill "$app_pid"
      wait "$app_pid" 2>/dev/null || true
      say "The line is back; starting the program again with the same code."
      asked_before=$(grep -c "^download requested:" "$demo/service.log")
      start_and_enter_code "$code" "$platform" 2
    else
      say "The outage was waited out: it was shorter than the program's five minutes of patience."
    fi
  fi

  if [ "$close_after" -gt 0 ]; then
    # The customer closes the window when the bar shows that much of the file: what the
    # program recorded by then is all the next start has.
    local deadline=$((SECONDS + 120))
    until grep -q "^sent: " "$demo/service.log"; do
      [ $SECONDS -lt $deadline ] || fail "the service never sent the file up to byte $close_after"
      kill -0 "$app_pid" 2>/dev/null || fail "the program ended by itself (see $demo/app.log)"
      sleep 0.05
    done
    # As a closed window, a crash or a power cut would end it: at once, nothing tidied up.
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    kept=$(recorded_bytes)
    [ -f "$partial" ] || fail "no partial file was kept"
    if [ "$drop_after" -gt 0 ] && [ "$drop_after" -lt "$close_after" ]; then
      # The drop came well before the close: what it brought was recorded before the pause.
      [ "$kept" -ge "$drop_after" ] ||
        fail "the drop at byte $drop_after was not recorded: the record kept $kept bytes"
      say "The connection dropped at byte $drop_after and was resumed; the program was ended at byte $close_after with $kept bytes recorded; starting it again with the same code."
    else
      say "The program was ended at byte $close_after with $kept bytes recorded; starting it again with the same code."
    fi
    start_and_enter_code "$code" "$platform" 2
  fi
  sleep 1.5
  import -window root "$demo/$shots-downloading.png"
  say "Downloading; screenshot: $demo/$shots-downloading.png"

  dialog=$(wait_for_dialog "$app_pid" 180) || fail "no dialog within 3 minutes"
  sleep 0.5
  import -window root "$demo/$shots-complete.png"
  say "Dialog «$(xdotool getwindowname "$dialog")»; screenshot: $demo/$shots-complete.png"

  xdotool windowfocus --sync "$dialog" key Return
  sleep 0.5
  # There is no window manager under Xvfb to close the window: the program is ended by its PID
  # (under Wine, by ending the processes of the demo's own prefix).
  if [ "$platform" = windows ]; then
    "$WINESERVER" -k 2>/dev/null || true
  else
    kill "$app_pid" 2>/dev/null || true
  fi
  wait "$app_pid" 2>/dev/null || true

  local saved="$downloads/$(basename "$product")"
  [ -f "$saved" ] || fail "the program did not save $saved"
  cmp -s "$saved" "$product" || fail "$saved differs from $product"
  [ ! -e "$saved.part" ] || fail "a partial file was left behind"
  say "Saved $saved: $(stat -c %s "$saved") bytes, identical to the product file."
  if [ "$close_after" -gt 0 ]; then
    # The second start's first request asked for the rest from the bytes recorded, and only
    # once was the file reported. The requests before the close: one, and one more per drop.
    local second before=1
    [ "$drop_after" -gt 0 ] && [ "$drop_after" -lt "$close_after" ] && before=2
    second=$(grep "^download requested:" "$demo/service.log" | sed -n "$((before + 1))p")
    if [ "$kept" -eq 0 ]; then
      # Closed before the first flush: nothing on the record, the whole file again.
      [[ $second == *"(the whole file)" ]] || fail "nothing was recorded, yet the second start asked: $second"
    else
      [[ $second =~ \(bytes=([0-9]+)-\)$ ]] || fail "the second start asked for the whole file again: $second"
      [ "${BASH_REMATCH[1]}" -eq "$kept" ] || fail "the second start asked from byte ${BASH_REMATCH[1]}, not the $kept kept"
    fi
    [ "$(wc -l <"$demo/completions.jsonl")" -eq 1 ] || fail "not exactly one completion report"
    ! compgen -G "$HOME/.local/state/lumikon-downloader/partials/*.json" >/dev/null ||
      fail "a record of the partial file was left behind"
    say "The second start went on from byte $kept, the bytes kept; one completion report."
  fi
  if [ "$asked_before" -gt 0 ]; then
    # The first request after the outage asked for what the failed download had kept.
    local retry
    retry=$(grep "^download requested:" "$demo/service.log" | sed -n "$((asked_before + 1))p")
    [[ $retry =~ \(bytes=([0-9]+)-\)$ ]] || fail "the retry asked for the whole file again: $retry"
    [ "${BASH_REMATCH[1]}" -eq "$kept" ] || fail "the retry asked from byte ${BASH_REMATCH[1]}, not the $kept kept"
    [ "$(wc -l <"$demo/completions.jsonl")" -eq 1 ] || fail "not exactly one completion report"
    ! compgen -G "$HOME/.local/state/lumikon-downloader/partials/*.json" >/dev/null ||
      fail "a record of the partial file was left behind"
    say "The retry after the outage went on from byte $kept, the bytes kept; one completion report."
  fi
}

# Sourced by a test for the functions above: nothing more is run.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

if [ "${1:-}" = "--drive" ]; then
  shift
  drive "$@"
  exit 0
fi

headless=0 build=1 build_dir="" demo="" size_mib=24 rate_kib=4096 drop_after=0 close_after=0 outage=0 windows=0
while [ $# -gt 0 ]; do
  case $1 in
  --headless) headless=1 ;;
  --no-build) build=0 ;;
  --build-dir) build_dir=$(realpath -m "$2"); shift ;;
  --demo-dir) demo=$(realpath -m "$2"); shift ;;
  --size) size_mib=$2; shift ;;
  --rate) rate_kib=$2; shift ;;
  --drop-after) drop_after=$2; shift ;;
  --close-after) close_after=$2; shift ;;
  --outage) outage=$2; shift ;;
  --windows) windows=1 ;;
  -h | --help) sed -n '2,28p' "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) fail "unknown option $1 (see --help)" ;;
  esac
  shift
done
[[ $size_mib =~ ^[0-9]+$ && $size_mib -ge 1 ]] || fail "--size needs a whole number of MiB"
[[ $rate_kib =~ ^[0-9]+$ ]] || fail "--rate needs a whole number of KiB/s"
[[ $drop_after =~ ^[0-9]+$ ]] || fail "--drop-after needs a whole number of bytes"
[[ $close_after =~ ^[0-9]+$ ]] || fail "--close-after needs a whole number of bytes"
[ $close_after -eq 0 ] || [ $windows -eq 0 ] || fail "--close-after is for the Linux program only"
[ $close_after -lt $((size_mib * 1048576)) ] || fail "--close-after must be below the file's size"
[[ $outage =~ ^[0-9]+$ ]] || fail "--outage needs a whole number of seconds"
[ $outage -eq 0 ] || [ $windows -eq 0 ] || fail "--outage is for the Linux program only"
[ $outage -eq 0 ] || [ $close_after -eq 0 ] || fail "--outage and --close-after do not go together"
[ $outage -eq 0 ] || [ $drop_after -gt 0 ] || drop_after=$((size_mib * 1048576 / 3))

cd "$repo"
if [ $build -eq 1 ]; then
  scripts/setup.sh
  if [ -z "$build_dir" ]; then
    cmake --preset default >/dev/null
    build_dir=$repo/build/default
  else
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  if [ $windows -eq 1 ]; then
    cmake --build "$build_dir" --target lumikon-demo-service
    scripts/setup.sh windows
    scripts/windows-deps.sh --qt
    cmake --preset windows-cross-app >/dev/null
    cmake --build --preset windows-cross-app --target lumikon-downloader
  else
    cmake --build "$build_dir" --target lumikon-downloader lumikon-demo-service
  fi
fi
build_dir=${build_dir:-$repo/build/default}
app_exe=$build_dir/src/app/lumikon-downloader
service_exe=$build_dir/tools/lumikon-demo-service
if { [ $windows -eq 0 ] && [ ! -x "$app_exe" ]; } || [ ! -x "$service_exe" ]; then
  say "demo: nothing built in $build_dir (run without --no-build)" >&2
  exit 77  # a test's "skipped": the host build it needs is not there
fi
windows_exe=${WINDOWS_EXE:-$repo/build/windows-cross-app/src/app/LumikonDownloader.exe}
[ $windows -eq 0 ] || [ -f "$windows_exe" ] || fail "no Windows program at $windows_exe (run without --no-build)"

demo=${demo:-$build_dir/demo}
mkdir -p "$demo/files" "$demo/app" "$demo/app-windows"

# The demo products: random bytes, a few MiB so the progress bar has somewhere to go.
bytes=$((size_mib * 1048576))
for name in "$WINDOWS_FILE" "$MAC_FILE"; do
  if [ "$(stat -c %s "$demo/files/$name" 2>/dev/null || echo 0)" != "$bytes" ]; then
    head -c "$bytes" /dev/urandom >"$demo/files/$name.tmp"
    mv "$demo/files/$name.tmp" "$demo/files/$name"
  fi
done
cat >"$demo/codes.json" <<JSON
{
  "$WINDOWS_CODE": {"platform": "windows", "file": "$WINDOWS_FILE"},
  "$MAC_CODE": {"platform": "mac", "file": "$MAC_FILE"}
}
JSON

rm -f "$demo/service.url" "$demo/completions.jsonl" "$demo"/screenshot-*.png
"$service_exe" --files "$demo/files" --codes "$demo/codes.json" --port 0 --rate-kib "$rate_kib" \
  --drop-after "$drop_after" --outage "$outage" --note-at "$close_after" \
  --url-file "$demo/service.url" --completions "$demo/completions.jsonl" >"$demo/service.log" 2>&1 &
service_pid=$!
stop_service() {
  if kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid"
    wait "$service_pid" 2>/dev/null || true
    say "Demo service stopped."
  fi
}
trap stop_service EXIT
for _ in $(seq 100); do
  [ -s "$demo/service.url" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$demo/service.log" >&2; fail "the demo service did not start"; }
  sleep 0.1
done
[ -s "$demo/service.url" ] || fail "the demo service did not report its address"
service_url=$(cat "$demo/service.url")

# A copy of the program with the demo config beside it (where program_dir() looks). A copy, not
# a symbolic link: the program resolves links and would look beside the original. The built
# executable's own folder stays without a config.
[ $windows -eq 1 ] || cp -f "$app_exe" "$demo/app/lumikon-downloader"
# The desktop's proxy lookup runs in the helper beside the program, where it looks first.
helper_exe=$build_dir/src/app/lumikon-proxy-lookup
[ $windows -eq 1 ] || [ ! -x "$helper_exe" ] || cp -f "$helper_exe" "$demo/app/lumikon-proxy-lookup"
cat >"$demo/app/loader_config.json" <<JSON
{
  "API_URL": "$service_url",
  "TELEGRAM_URL": "",
  "FIXED_PLATFORM": ""
}
JSON
if [ $windows -eq 1 ]; then
  cp -f "$windows_exe" "$demo/app-windows/LumikonDownloader.exe"
  cp -f "$demo/app/loader_config.json" "$demo/app-windows/loader_config.json"
fi

say "Demo download service: $service_url (log: $demo/service.log)"
say "Demo access code: $WINDOWS_CODE   (version for Windows; $MAC_CODE is for the Mac version)"

has_display() {
  [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if [ $windows -eq 1 ]; then
  say "The Windows program under Wine, on a virtual display (Xvfb): this script types the code."
  "$repo/scripts/virtual-display.sh" 1280x800x24 \
    "$script" --drive "$demo" "$WINDOWS_CODE" "$demo/files/$WINDOWS_FILE" windows
elif [ $headless -eq 0 ] && has_display && [ $close_after -eq 0 ] && [ $outage -eq 0 ]; then
  say "Type the code into the window, keep «Для Windows» selected and press «Продолжить загрузку»."
  say "The file is saved in $HOME/Downloads. Close the window to end the demo."
  "$demo/app/lumikon-downloader" || true
else
  if [ $close_after -gt 0 ] || [ $outage -gt 0 ]; then
    say "This script ends the program and starts it again itself: on a virtual display (Xvfb)."
  elif [ $headless -eq 1 ]; then
    say "Running on a virtual display (Xvfb) as asked."
  else
    say "No display available (DISPLAY is not set or cannot be opened): running the same demo on a"
    say "virtual display (Xvfb); this script types the code and presses the button itself."
  fi
  "$repo/scripts/virtual-display.sh" 1280x800x24 \
    "$script" --drive "$demo" "$WINDOWS_CODE" "$demo/files/$WINDOWS_FILE" linux "$close_after" "$outage" \
    "$drop_after"
fi

if [ -s "$demo/completions.jsonl" ]; then
  say "Completion reports received by the demo service:"
  sed 's/^/  /' "$demo/completions.jsonl"
fi
