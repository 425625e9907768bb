#!/usr/bin/env bash
# What the macOS packaging does that runs on any system.
# Usage: macos_packaging_test.sh hdiutil-retry|dmg-name|notarize <source dir>
#
#   hdiutil-retry  packaging/macos/hdiutil-retry.sh (CPack's hdiutil) against a stand-in
#                  hdiutil: a busy failure is tried again with the same arguments, a lasting one
#                  ends with its status, a half-written image is removed before the next convert
#   dmg-name       packaging/macos/CPackOptions.cmake names a DMG without a Developer ID
#                  "-unsigned", hands CPack the retrying hdiutil, and has a signed bundle
#                  notarized before the DMG is made only when asked to
#   notarize       packaging/macos/notarize.sh against stand-in xcrun, ditto and plutil: what
#                  goes to the notary service (a bundle as a zip) with a time-out on the wait,
#                  a refusal or an unreadable answer fails with the answer shown and nothing
#                  stapled, stapling is tried again, the ticket goes onto the file itself
set -euo pipefail

what=$1 src=$(realpath "$2")
cmake=${CMAKE:-cmake}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-macos-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # description, then a command that must succeed
  local description=$1
  shift
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    failures=$((failures + 1))
  fi
}

# A stand-in hdiutil: fails with `status` (saying "Resource busy") until call `succeed_at`
# (0: never); each call's arguments go to calls.log, one line each, NUL-free. Like hdiutil,
# "convert" refuses an output that exists, and leaves a partial one when it fails.
make_hdiutil() {  # status, succeed_at
  cat >"$work/hdiutil" <<SCRIPT
#!/usr/bin/env bash
n=\$(( \$(cat "$work/count" 2>/dev/null || echo 0) + 1 ))
echo "\$n" >"$work/count"
printf '%s|' "\$@" >>"$work/calls.log"; echo >>"$work/calls.log"
out=; prev=
for a in "\$@"; do [ "\$prev" != -o ] || out=\$a; prev=\$a; done
if [ "\$1" = convert ] && [ -n "\$out" ] && [ -e "\$out" ]; then
  echo "hdiutil: convert failed - File exists" >&2; exit 1
fi
if [ $2 -ne 0 ] && [ "\$n" -ge $2 ]; then exit 0; fi
[ "\$1" != convert ] || [ -z "\$out" ] || echo partial >"\$out"
echo "hdiutil: \$1 failed - Resource busy" >&2
exit $1
SCRIPT
  chmod +x "$work/hdiutil"
  rm -f "$work/count" "$work/calls.log"
}

retry() {  # arguments for hdiutil; prints nothing, returns the wrapper's status
  HDIUTIL="$work/hdiutil" LUMIKON_HDIUTIL_ATTEMPTS=3 LUMIKON_HDIUTIL_DELAY=0 \
    "$src/packaging/macos/hdiutil-retry.sh" "$@" 2>>"$work/stderr.log"
}

calls() { cat "$work/count" 2>/dev/null || echo 0; }
same_arguments_each_time() { [ "$(sort -u "$work/calls.log" | wc -l)" -eq 1 ]; }
status_of() { local s=0; "$@" || s=$?; echo "$s"; }

case $what in
  hdiutil-retry)
    make_hdiutil 1 1
    check "a first success is one call" test "$(status_of retry detach /dev/disk4)" -eq 0
    check "  and only one" test "$(calls)" -eq 1

    make_hdiutil 1 3
    check "busy twice, then done: success" \
      test "$(status_of retry create -ov -volname "Lumikon Downloader" "$work/a b.dmg")" -eq 0
    check "  after three calls" test "$(calls)" -eq 3
    check "  each with the same arguments, spaces kept" same_arguments_each_time
    check "  and the first argument intact" grep -q '^create|-ov|-volname|Lumikon Downloader|' \
      "$work/calls.log"

    make_hdiutil 16 0
    check "a lasting failure ends with hdiutil's own status" \
      test "$(status_of retry attach "$work/x.dmg")" -eq 16
    check "  after the attempts given" test "$(calls)" -eq 3
    check "  saying how often it tried" grep -q "failed 3 times (status 16)" "$work/stderr.log"

    make_hdiutil 1 2
    check "a convert that left half an image is tried again on a clean slate" \
      test "$(status_of retry convert "$work/rw.dmg" -format UDZO -o "$work/final.dmg")" -eq 0
    check "  in two calls" test "$(calls)" -eq 2
    ;;

  dmg-name)
    name() {  # generator, signing identity (may be empty), notarize flag (may be empty);
      # prints the package file name and the hdiutil command CPack would use, then a line
      # "pre-build: " with the scripts CPack runs before it makes the package
      local identity=(env -u LUMIKON_CODESIGN_IDENTITY -u LUMIKON_NOTARIZE_APP)
      [ -z "$2" ] || identity+=(LUMIKON_CODESIGN_IDENTITY="$2")
      [ -z "${3:-}" ] || identity+=(LUMIKON_NOTARIZE_APP="$3")
      "${identity[@]}" "$cmake" -DCPACK_GENERATOR="$1" \
        -DCPACK_PACKAGE_FILE_NAME=LumikonDownloader-1.2.0-macos \
        -DCPACK_LUMIKON_MACOS_DIR="$src/packaging/macos" -P "$work/options.cmake" 2>&1
    }
    cat >"$work/options.cmake" <<'CMAKE'
include(${CPACK_LUMIKON_MACOS_DIR}/CPackOptions.cmake)
message(NOTICE "${CPACK_PACKAGE_FILE_NAME} ${CPACK_COMMAND_HDIUTIL}")
message(NOTICE "pre-build: ${CPACK_PRE_BUILD_SCRIPTS}")
CMAKE
    first() { printf '%s\n' "$1" | head -n 1; }
    pre_build() { printf '%s\n' "$1" | sed -n 's/^pre-build: //p'; }
    unsigned=$(name DragNDrop "")
    signed=$(name DragNDrop "Developer ID Application: T (X1)")
    line=$(first "$signed")
    check "without a Developer ID the DMG is named -unsigned ($(first "$unsigned"))" \
      test "$(first "$unsigned" | cut -d' ' -f1)" = LumikonDownloader-1.2.0-macos-unsigned
    check "with one it keeps its name ($line)" test "${line%% *}" = LumikonDownloader-1.2.0-macos
    check "CPack's hdiutil is the retrying one, and runs" test -x "${line#* }"
    check "  it is in the source tree" test "${line#* }" = "$src/packaging/macos/hdiutil-retry.sh"
    check "a signed bundle is not notarized unless asked" test -z "$(pre_build "$signed")"
    notarized=$(name DragNDrop "Developer ID Application: T (X1)" 1)
    check "asked, it is notarized before the DMG is made" \
      test "$(pre_build "$notarized")" = "$src/packaging/macos/notarize-app.cmake"
    check "  by a script in the source tree" test -f "$(pre_build "$notarized")"
    check "an unsigned bundle is never sent, even when asked" \
      test -z "$(pre_build "$(name DragNDrop "" 1)")"
    other=$(name ZIP "" 1)
    check "another generator is left alone ($(first "$other"))" \
      test "$(first "$other")" = "LumikonDownloader-1.2.0-macos " -a -z "$(pre_build "$other")"
    ;;

  notarize)
    # Stand-ins: xcrun logs each call (arguments joined by |) to calls.log; notarytool submit
    # prints $work/answer and exits with $work/submit-status; stapler staple fails until call
    # $work/staple-ok (0: never); plutil reads a key of a JSON file, as `-extract KEY raw -o -`.
    cat >"$work/xcrun" <<SCRIPT
#!/usr/bin/env bash
printf '%s|' "\$@" >>"$work/calls.log"; echo >>"$work/calls.log"
case "\$1 \$2" in
  "notarytool submit") cat "$work/answer"; exit "\$(cat "$work/submit-status")" ;;
  "notarytool log") echo "the service's log of \$3" ;;
  "stapler staple")
    n=\$(( \$(cat "$work/staples" 2>/dev/null || echo 0) + 1 )); echo "\$n" >"$work/staples"
    ok=\$(cat "$work/staple-ok"); [ "\$ok" -ne 0 ] && [ "\$n" -ge "\$ok" ] ;;
esac
SCRIPT
    cat >"$work/ditto" <<SCRIPT
#!/usr/bin/env bash
{ printf 'ditto|'; printf '%s|' "\$@"; echo; } >>"$work/calls.log"
echo zip >"\${@: -1}"
SCRIPT
    cat >"$work/plutil" <<'SCRIPT'
#!/usr/bin/env python3
import json, sys
try:
    value = json.load(open(sys.argv[-1]))[sys.argv[2]]
except Exception:
    sys.exit(1)
print(value)
SCRIPT
    chmod +x "$work/xcrun" "$work/ditto" "$work/plutil"
    mkdir -p "$work/out/LumikonDownloader.app/Contents"
    notarize() {  # answer, submit status, staple-ok, file; returns the script's status
      printf '%s' "$1" >"$work/answer"
      echo "$2" >"$work/submit-status"
      echo "$3" >"$work/staple-ok"
      rm -f "$work/calls.log" "$work/staples" "$work/stderr.log"
      touch "$work/calls.log"
      local s=0
      APPLE_ID=a@example.com APPLE_TEAM_ID=T1 APPLE_APP_PASSWORD=secret \
        XCRUN="$work/xcrun" DITTO="$work/ditto" PLUTIL="$work/plutil" \
        LUMIKON_STAPLE_ATTEMPTS=3 LUMIKON_STAPLE_DELAY=0 \
        "$src/packaging/macos/notarize.sh" "$4" >/dev/null 2>"$work/stderr.log" || s=$?
      return "$s"
    }
    called() { grep -c -- "$1" "$work/calls.log" || true; }
    accepted='{"id": "1f2e", "status": "Accepted", "message": "Processing complete"}'
    dmg="$work/out/LumikonDownloader-1.2.0-macos.dmg"
    app="$work/out/LumikonDownloader.app"

    check "an accepted DMG succeeds" notarize "$accepted" 0 1 "$dmg"
    check "  the DMG itself is sent, waited for with a time-out" \
      grep -q "^notarytool|submit|$dmg|.*|--wait|--timeout|30m|" "$work/calls.log"
    check "  under the Apple ID, the team and the password given" \
      grep -q -- "--apple-id|a@example.com|--team-id|T1|--password|secret|" "$work/calls.log"
    check "  then stapled and the ticket validated, on the DMG" \
      test "$(sed -n 's/^stapler|\([a-z]*\)|\(.*\)|$/\1 \2/p' "$work/calls.log")" = \
      "$(printf 'staple %s\nvalidate %s' "$dmg" "$dmg")"

    check "an accepted bundle succeeds" notarize "$accepted" 0 1 "$app"
    check "  it goes as a zip that ditto made of it, its folder kept" \
      grep -q "^ditto|-c|-k|--keepParent|$app|.*/LumikonDownloader.zip|" "$work/calls.log"
    check "  that zip is what is sent" grep -q "^notarytool|submit|.*/LumikonDownloader.zip|" \
      "$work/calls.log"
    check "  and the ticket goes onto the bundle" grep -q "^stapler|staple|$app|" "$work/calls.log"

    invalid='{"id": "9a8b", "status": "Invalid", "message": "Processing complete"}'
    check "a refused submission fails" test "$(notarize "$invalid" 0 1 "$dmg"; echo $?)" -ne 0
    check "  showing the answer" grep -q '"status": "Invalid"' "$work/stderr.log"
    check "  and the service's log of that submission" grep -q "the service's log of 9a8b" \
      "$work/stderr.log"
    check "  with nothing stapled" test "$(called '^stapler')" -eq 0

    check "an answer that is no JSON fails" \
      test "$(notarize "Error: HTTP status code: 401. Unable to authenticate." 69 1 "$dmg"; echo $?)" -ne 0
    check "  showing it as it came, and notarytool's status" \
      grep -q "status 69 and answered:" "$work/stderr.log"
    check "  no log asked for, nothing stapled" \
      test "$(called '^notarytool|log')" -eq 0 -a "$(called '^stapler')" -eq 0

    check "stapling that fails twice is tried a third time" notarize "$accepted" 0 3 "$dmg"
    check "  three staples, then the validation" \
      test "$(called '^stapler|staple')" -eq 3 -a "$(called '^stapler|validate')" -eq 1
    check "stapling that keeps failing fails after the attempts given" \
      test "$(notarize "$accepted" 0 0 "$dmg"; echo $?)" -ne 0
    check "  three tries, no validation" \
      test "$(called '^stapler|staple')" -eq 3 -a "$(called '^stapler|validate')" -eq 0

    rm -f "$work/calls.log"
    touch "$work/calls.log"
    status_without_password=0
    env -u APPLE_APP_PASSWORD APPLE_ID=a APPLE_TEAM_ID=T XCRUN="$work/xcrun" \
      "$src/packaging/macos/notarize.sh" "$dmg" >/dev/null 2>&1 || status_without_password=$?
    check "without the password it fails and nothing is sent" \
      test "$status_without_password" -ne 0 -a ! -s "$work/calls.log"
    ;;

  *)
    echo "unknown case set: $what" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
