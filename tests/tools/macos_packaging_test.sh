#!/usr/bin/env bash
# What the macOS packaging does that runs on any system.
# Usage: macos_packaging_test.sh hdiutil-retry|dmg-name <source dir>
#
#   hdiutil-retry  packaging/macos/hdiutil-retry.sh (CPack's hdiutil) against a stand-in
#                  hdiutil: a busy failure is tried again with the same arguments, a lasting one
#                  ends with its status, a half-written image is removed before the next convert
#   dmg-name       packaging/macos/CPackOptions.cmake names a DMG without a Developer ID
#                  "-unsigned" and hands CPack the retrying hdiutil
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
    name() {  # generator, signing identity (may be empty); prints the package file name and
      # the hdiutil command CPack would use
      local identity=(env -u LUMIKON_CODESIGN_IDENTITY)
      [ -z "$2" ] || identity=(env LUMIKON_CODESIGN_IDENTITY="$2")
      "${identity[@]}" "$cmake" -DCPACK_GENERATOR="$1" \
        -DCPACK_PACKAGE_FILE_NAME=LumikonDownloader-1.2.0-macos \
        -DCPACK_LUMIKON_MACOS_DIR="$src/packaging/macos" -P "$work/options.cmake" 2>&1
    }
    cat >"$work/options.cmake" <<'CMAKE'
include(${CPACK_LUMIKON_MACOS_DIR}/CPackOptions.cmake)
message(NOTICE "${CPACK_PACKAGE_FILE_NAME} ${CPACK_COMMAND_HDIUTIL}")
CMAKE
    unsigned=$(name DragNDrop "")
    signed=$(name DragNDrop "Developer ID Application: T (X1)")
    check "without a Developer ID the DMG is named -unsigned ($unsigned)" \
      test "${unsigned%% *}" = LumikonDownloader-1.2.0-macos-unsigned
    check "with one it keeps its name ($signed)" test "${signed%% *}" = LumikonDownloader-1.2.0-macos
    check "CPack's hdiutil is the retrying one, and runs" test -x "${signed#* }"
    check "  it is in the source tree" test "${signed#* }" = "$src/packaging/macos/hdiutil-retry.sh"
    other=$(name ZIP "")
    check "another generator is left alone ($other)" test "$other" = "LumikonDownloader-1.2.0-macos "
    ;;

  *)
    echo "unknown case set: $what" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
