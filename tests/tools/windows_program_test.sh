#!/usr/bin/env bash
# What a customer's Windows sees of LumikonDownloader.exe before it runs: a 64-bit GUI program
# (no console window) in one file (Qt and the C++ runtime inside, only the system's own DLLs
# imported), with its manifest (long paths, per-monitor DPI awareness, Windows 10/11), its
# version resource and its icon under the name Qt's windows take it by; stripped, with its
# symbols in a file beside it that the debug link names.
# Usage: windows_program_test.sh LumikonDownloader.exe
set -euo pipefail
exe=$1
failures=0
check() {  # description, then a command that must succeed
  local description=$1
  shift
  if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}

headers=$(x86_64-w64-mingw32-objdump -p "$exe")
check "a 64-bit program" grep -q '^Magic.*020b' <<<"$headers"
check "the GUI subsystem: no console window opens" grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ') || true
foreign=$(tr ' ' '\n' <<<"$imports" | grep -vE '^(|api-ms-win-.*|kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|uuid|uxtheme|dwmapi|imm32|winmm|ws2_32|mswsock|iphlpapi|crypt32|bcrypt|secur32|normaliz|wldap32|netapi32|userenv|version|winspool.drv|shlwapi|dwrite|d3d9|d3d11|dxgi|setupapi|cfgmgr32|authz|ntdll|msvcrt|shcore|wtsapi32|rpcrt4|mpr|winhttp|powrprof|d2d1|propsys)\.dll$|^$' | tr '\n' ' ') || true
check "one file: only the system's own DLLs are imported (foreign: ${foreign:-none}; all: $imports)" test -z "$foreign"

# As a PE file: a stripped one's stale header checksum would make 7-Zip guess another type.
resources=$(7z l -ba -tPE "$exe" 2>/dev/null | awk '{print $NF}' | tr '\\' '/')
check "a version resource" grep -qE '^\.rsrc/(.*VERSION/|version\.txt$)' <<<"$resources"
check "the icon, named IDI_ICON1 as Qt's windows look it up" grep -qx '\.rsrc/GROUP_ICON/IDI_ICON1' <<<"$resources"
check "  ...and the first icon in the file, which Explorer shows" \
  test "$(grep -m1 '^\.rsrc/GROUP_ICON/' <<<"$resources")" = .rsrc/GROUP_ICON/IDI_ICON1
manifest=$(7z x -so -tPE "$exe" "$(grep -m1 '^\.rsrc/.*MANIFEST/' <<<"$resources" || echo none)" 2>/dev/null) || true
check "one manifest" test "$(grep -c '^\.rsrc/.*MANIFEST/' <<<"$resources")" -eq 1
check "  ...that allows long paths" grep -q '<longPathAware[^>]*>true<' <<<"$manifest"
check "  ...asks per-monitor DPI awareness" grep -q 'PerMonitorV2' <<<"$manifest"
check "  ...names Windows 10 and 11" grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' <<<"$manifest"
check "  ...and runs as the user who starts it" grep -q 'level="asInvoker"' <<<"$manifest"
sections=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$1 ~ /^[0-9]+$/ {print $2}' | tr '\n' ' ')
check "stripped: no debug sections ($sections)" bash -c '! grep -qE "(^| )\.debug_" <<<"$0"' "$sections"
check "  ...and no symbol table" bash -c '[ -z "$(x86_64-w64-mingw32-nm "$0" 2>/dev/null | head -n 1)" ]' "$exe"
link=$(x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink=/dev/stdout "$exe" /dev/null 2>/dev/null |
  tr '\0' '\n' | head -n 1) || true
symbols="$(dirname "$exe")/$link"
check "a debug link to the symbols beside it (${link:-none})" test "$link" = "$(basename "$exe").debug"
check "  ...which hold the functions' names" \
  bash -c 'x86_64-w64-mingw32-nm "$0" 2>/dev/null | grep -q " T main$"' "$symbols"
echo "$failures failed"
[ "$failures" -eq 0 ]
