#!/usr/bin/env bash
# The shipped Windows program (no CA file) against HTTPS services it must not trust, as a
# customer runs it: LumikonDownloader.exe under Wine on a virtual display, beside a
# loader_config.json, the code typed into its window. Against a self-signed certificate for
# 127.0.0.1 and against a trusted CA's certificate for another name the window shows the
# error dialog, the support log gives the reason, and the service hears no request at all.
# With that CA in the prefix's Root store, a certificate for 127.0.0.1 from it downloads the
# file. The prefix is this run's own, made here and removed at the end.
# Exit 77 (skipped) when the host build's demo service or the display tools are not there.
# Usage: windows_tls_program_test.sh DEMO_SERVICE PROGRAM_EXE REPO
set -euo pipefail
service=$(realpath -m "$1") program=$(realpath -m "$2") repo=$(realpath -m "$3")
if [ ! -x "$service" ]; then
  echo "skipped: no host build of the demo service at $service (build the default preset first)"
  exit 77
fi
for tool in xdotool Xvfb; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh windows)"; exit 77; }
done
[ -f "$program" ] || { echo "no program at $program"; exit 1; }
if [ -z "${LUMIKON_ON_VIRTUAL_DISPLAY:-}" ]; then
  LUMIKON_ON_VIRTUAL_DISPLAY=1 exec "$repo/scripts/virtual-display.sh" 1280x800x24 "$0" "$@"
fi

# wait_for_window, wait_for_dialog, enter_code, WINE, WINESERVER, WINDOW_TITLE
source "$repo/scripts/demo.sh"
owner=any  # Wine's windows carry no process id of ours: their titles tell them apart

work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-tls-program-XXXXXX")
export LC_ALL=C.UTF-8 HOME="$work/home" XDG_RUNTIME_DIR="$work/run" USER=lumikon
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -d "$WINEPREFIX" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p "$HOME/Downloads" "$HOME/Desktop" "$HOME/Documents"
mkdir -m 700 "$XDG_RUNTIME_DIR"

ssl() { openssl "$@" 2>>"$work/openssl.log" >/dev/null; }
ssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Lumikon test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
issue() {  # name, subjectAltName
  ssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$2" >"$1.ext"
  ssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext"
}
issue good IP:127.0.0.1
issue wrong DNS:wrong.example
ssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj "/CN=127.0.0.1" \
  -addext subjectAltName=IP:127.0.0.1 -addext extendedKeyUsage=serverAuth

mkdir files
head -c 2000000 /dev/urandom >files/Setup.bin
code=TLS-PROGRAM-2718
printf '{"%s": {"platform": "windows", "file": "Setup.bin"}}\n' "$code" >codes.json
start() {  # name: an HTTPS service with NAME.pem; its URL in NAME.url
  "$service" --files files --codes codes.json --port 0 --cert "$1.pem" --key "$1.key" \
    --url-file "$1.url" --completions "$1.jsonl" >"$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do
    [ -s "$1.url" ] && return 0
    sleep 0.1
  done
  cat "$1.log"
  return 1
}

"$WINE" wineboot --init >wine.log 2>&1 || true
"$WINESERVER" -w
downloads="$WINEPREFIX/drive_c/users/$USER/Downloads"
support_log="$WINEPREFIX/drive_c/users/$USER/AppData/Local/LumikonDownloader/downloads.log"

# The program in a folder of its own with a config naming service $1; its window gets the code.
# Prints the title of the dialog that ends the attempt.
attempt() {  # service name
  local app="$work/app-$1" app_pid window dialog title
  mkdir -p "$app"
  cp "$program" "$app/LumikonDownloader.exe"
  printf '{"API_URL": "%s", "TELEGRAM_URL": "", "FIXED_PLATFORM": ""}\n' "$(cat "$1.url")" \
    >"$app/loader_config.json"
  "$WINE" "$app/LumikonDownloader.exe" >>"$work/app-$1.log" 2>&1 &
  app_pid=$!
  window=$(wait_for_window "$app_pid" "$WINDOW_TITLE" 120 any) || {
    echo "$1: the window did not appear" >&2
    return 1
  }
  enter_code "$window" "$code"
  dialog=$(wait_for_dialog "$app_pid" 240) || { echo "$1: no dialog within 4 minutes" >&2; return 1; }
  title=$(xdotool getwindowname "$dialog")
  # No window manager to close the window: the program ends with this prefix's processes.
  "$WINESERVER" -k 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  printf '%s\n' "$title"
}

status=0
check() {  # what, condition...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}
no_request() { ! grep -q '^request:' "$1.log"; }
refused() {  # reason: the support log's line for the failed activation carries it
  grep -F "activation failed: Не удалось связаться с сервисом загрузки (" "$support_log" |
    grep -qF "$1"
}

# The reason each refusal gives in the details, with Windows' code.
declare -A reasons=(
  [self]="the server's certificate chain ends in a root this system does not trust (0x800B0109)"
  [wrong]="the server's certificate is not for 127.0.0.1 (0x800B010F)"
)
for name in self wrong; do
  start "$name"
  title=$(attempt "$name") || { status=1; continue; }
  check "$name: the window says «$title»" test "$title" = "Не удалось загрузить"
  check "$name: the support log gives the refusal" refused "${reasons[$name]}"
  check "$name: the service heard no request" no_request "$name"
  check "$name: nothing was saved" test -z "$(ls -A "$downloads")"
done

# The test CA in the prefix's Root store, where the system keeps it: a serialized certificate
# (property 32, the encoded certificate) under its SHA-1 thumbprint.
thumbprint=$(openssl x509 -in ca.pem -noout -fingerprint -sha1 | cut -d= -f2 | tr -d : | tr a-f A-F)
der=$(openssl x509 -in ca.pem -outform DER | od -An -v -tx1 | tr -d ' \n')
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }
"$WINE" reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint" \
  /v Blob /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der" /f >>wine.log 2>&1
"$WINESERVER" -w
# Whatever a refused case left would pass for this one's download.
find "$downloads" -mindepth 1 -delete
start good
title=$(attempt good) || status=1
check "good: the window says «${title:-}»" test "${title:-}" = "Загрузка завершена"
check "good: the file saved is the product's" cmp -s "$downloads/Setup.bin" files/Setup.bin
check "good: the service heard the activation" grep -q '^request: POST /api/activate' good.log
check "good: the completion was reported" test -s good.jsonl

if [ "$status" -ne 0 ]; then
  for log in self.log wrong.log good.log app-*.log "$support_log"; do
    [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
  done
fi
exit "$status"
