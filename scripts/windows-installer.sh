#!/usr/bin/env bash
# Builds the Windows installer and the portable ZIP on Debian around the cross-built program and
# checks them as a customer's Windows would meet them: their contents with 7-Zip, then a silent
# per-user install, the installed program started (its window seen on a virtual display) and
# closed, and a silent uninstall, under Wine in a throw-away prefix.
#
# Usage: scripts/windows-installer.sh [--exe FILE] [--version X.Y.Z] [--out DIR]
#   --exe      the program to install (default: build/windows-cross-app/src/app/LumikonDownloader.exe)
#   --version  the version to package (default: the project's)
#   --out      keep the installer and the ZIP in DIR
#   --no-window  do not start the installed program's window (for a console stand-in)
#
# The payload goes through the project's own install rules and CPack settings
# (tests/tools/package_project), so the packages are the ones the real build makes. Qt is
# linked into the .exe, so nothing else goes beside it.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
exe="$src/build/windows-cross-app/src/app/LumikonDownloader.exe"
version=$(sed -n 's/^project(LumikonDownloader VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
out="" window=1
while [ $# -gt 0 ]; do
  case $1 in
    --exe) exe=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-window) window=0; shift ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Unknown option: $1 (try --help)" >&2; exit 2 ;;
  esac
done

cmake=${CMAKE:-cmake} cpack=${CPACK:-cpack}
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
for tool in makensis 7z "$wine" Xvfb xdotool; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing: scripts/setup.sh windows installs it" >&2; exit 1; }
done
[ -f "$exe" ] || { echo "No program to install at $exe: build it with the windows-cross-app preset first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-installer-XXXXXX")
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko prompts, and no menu entries written into the host user's own desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  # Only this prefix's Wine processes: the ones this script started.
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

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

run_wine() {  # program, arguments...; waits for every process it left behind
  local status=0
  DISPLAY= "$wine" "$@" >>"$work/wine.log" 2>&1 || status=$?
  "$wineserver" -w
  return $status
}

# --- The installer, from the stand-in payload -------------------------------------------------
api=https://downloads.example.com/lumikon-api
mkdir -p "$work/payload"
cp "$exe" "$work/payload/LumikonDownloader.exe"
project="$work/project"
# A stand-in for the release's signing command, in a folder with a space and quoted as the
# workflow quotes its own: it only notes each file it is given.
mkdir -p "$work/sign tool"
printf '#!/bin/sh\nfile -b "$1" | grep -o "^PE32+ executable" >>"%s"\n' "$work/signed.log" >"$work/sign tool/sign"
chmod +x "$work/sign tool/sign"
LUMIKON_WINDOWS_SIGN_COMMAND="\"$work/sign tool/sign\" \"%1\"" \
"$cmake" -S "$src/tests/tools/package_project" -B "$project" -DLUMIKON_SOURCE_DIR="$src" \
  -DLUMIKON_EXECUTABLE="$work/payload/LumikonDownloader.exe" -DLUMIKON_VERSION="$version" \
  -DLUMIKON_PACKAGE_LAYOUT=flat -DLUMIKON_API_URL="$api" -DLUMIKON_FIXED_PLATFORM=windows \
  -DCMAKE_STRIP="$(command -v x86_64-w64-mingw32-strip || command -v strip)" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
(cd "$project" && "$cpack") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
installer="$project/LumikonDownloader-$version-windows-x64-setup.exe"
portable="$project/LumikonDownloader-$version-windows-x64-portable.zip"
[ -f "$installer" ] || { echo "No installer at $installer"; cat "$work/cpack.log"; exit 1; }
echo "built $(basename "$installer") ($(stat -c %s "$installer") bytes)"
config="$project/loader_config.json"

# --- Its script and its contents -------------------------------------------------------------
script=$(find "$project/_CPack_Packages" -name project.nsi | head -n 1)
languages=$(grep -E '^[[:space:]]*!insertmacro[[:space:]]+MUI_LANGUAGE' "$script" |
  sed -E 's/^[[:space:]]*!insertmacro[[:space:]]+MUI_LANGUAGE[[:space:]]+//' | tr '\n' ' ')
check "the installer's pages and messages are Russian only (languages: $languages)" \
  test "$languages" = '"Russian" '
check "it is a 64-bit Windows program" bash -c 'file -b "$0" | grep -q "PE32+ executable.*x86-64"' "$installer"
signed=$(LC_ALL=C sort "$work/signed.log" 2>/dev/null | uniq -c | sed 's/^ *//' | tr '\n' ';')
check "the uninstaller and Uninstall.exe went to the signing command as written into it ($signed)" \
  test "$signed" = "2 PE32+ executable;"

listing=$(7z l -ba -slt "$installer" | sed -n 's/^Path = //p' | tr '\\' '/' | LC_ALL=C sort | tr '\n' ' ')
check "it holds the program, its config and the uninstaller ($listing)" \
  bash -c '[[ " $0" == *" LumikonDownloader.exe "* && " $0" == *" loader_config.json "* && " $0" == *"Uninstall.exe "* ]]' "$listing"
mkdir "$work/contents"
7z x -y -o"$work/contents" "$installer" loader_config.json >/dev/null
check "the config inside is the packaged one" cmp -s "$work/contents/loader_config.json" "$config"

check "its last page offers to start the program, ticked" \
  bash -c 'grep -qxF "!define MUI_FINISHPAGE_RUN \"\$INSTDIR\\\${PROGRAM}\"" "$0" &&
           grep -qxF "!define PROGRAM \"LumikonDownloader.exe\"" "$0" &&
           ! grep -q MUI_FINISHPAGE_RUN_NOTCHECKED "$0"' "$script"

# The welcome and finish pages' picture is the one drawn from the product's icon as the project
# was configured, not NSIS's own.
7z x -y -o"$work/contents" "$installer" '$PLUGINSDIR/modern-wizard.bmp' >/dev/null 2>&1 || true
wizard="$work/contents/\$PLUGINSDIR/modern-wizard.bmp"
check "its welcome and finish picture is the product's ($(file -b "$wizard" 2>/dev/null | cut -d, -f2))" \
  bash -c 'cmp -s "$0" "$1" && ! cmp -s "$0" /usr/share/nsis/Contrib/Graphics/Wizard/win.bmp' \
  "$wizard" "$project/windows/installer-wizard.bmp"

folder="LumikonDownloader-$version-windows-x64-portable"
zipped=$(7z l -ba -slt "$portable" 2>/dev/null | sed -n 's/^Path = //p' | tr '\\' '/' | LC_ALL=C sort | tr '\n' ' ') || true
check "the portable ZIP holds the program and its config in one folder ($zipped)" \
  test "$zipped" = "$folder/LumikonDownloader.exe $folder/loader_config.json "
7z x -y -o"$work/zip" "$portable" >/dev/null
zip_exe="$work/zip/$folder/LumikonDownloader.exe"
7z x -y -o"$work/contents" "$installer" LumikonDownloader.exe >/dev/null
check "the installer carries the ZIP's program" cmp -s "$work/contents/LumikonDownloader.exe" "$zip_exe"
zip_headers=$(x86_64-w64-mingw32-objdump -h -p "$zip_exe" 2>/dev/null) || true
[ "$window" = 0 ] || check "  ...a GUI program" grep -qE '^Subsystem[[:space:]]+00000002' <<<"$zip_headers"
sections=$(awk '$1 ~ /^[0-9]+$/ && $2 ~ /^\./ {print $2}' <<<"$zip_headers" | tr '\n' ' ')
check "  ...stripped: no debug sections ($sections)" bash -c '! grep -qE "(^| )\.debug_" <<<"$0"' "$sections"
check "  ...and no symbols" bash -c '[ -z "$(x86_64-w64-mingw32-nm "$0" 2>/dev/null | head -n 1)" ]' "$zip_exe"
[ "$window" = 0 ] || check "  ...with its icon as IDI_ICON1" bash -c '7z l -ba -tPE "$0" | grep -q "GROUP_ICON.IDI_ICON1$"' "$zip_exe"

# --- Silent install under Wine, for this user only -------------------------------------------
# A home of the prefix's own: Wine would link the prefix's Downloads and Desktop to the
# machine user's.
export HOME="$work/home"
mkdir -p "$HOME/Downloads" "$HOME/Desktop" "$HOME/Documents"
DISPLAY= "$wine" wineboot --init >"$work/wine.log" 2>&1 || true
"$wineserver" -w
c="$WINEPREFIX/drive_c"
wine_user=${USER:-$(id -un)}
local_data="$c/users/$wine_user/AppData/Local"
# What the user's %TEMP% holds before anything of ours ran: the installer and the uninstaller
# must leave it so (NSIS's own uninstaller left a ~nsuN.tmp folder in it on every run).
temp=$(DISPLAY= "$wine" cmd /c 'echo %TEMP%' 2>>"$work/wine.log" | tr -d '\r')
temp=$(DISPLAY= "$wine" winepath -u "$temp" 2>>"$work/wine.log")
mkdir -p "$temp"
temp_listing() { (cd "$temp" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' '); }
temp_before=$(temp_listing)
status=0
DISPLAY= "$wine" "$installer" /S >>"$work/wine.log" 2>&1 || status=$?
# Right as it ends, before anything it may have started has ended too.
running=$(DISPLAY= "$wine" tasklist 2>>"$work/wine.log" | tr -d '\r' | grep -ci '^LumikonDownloader\.exe' || true)
"$wineserver" -w
check "silent install succeeds" test "$status" -eq 0
check "  ...and starts nothing ($running copies of the program running)" test "$running" -eq 0

dir="$local_data/Programs/LumikonDownloader"
win_dir="C:\\users\\$wine_user\\AppData\\Local\\Programs\\LumikonDownloader"
shortcut="$c/users/$wine_user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Загрузчик ЛУМИКОНА.lnk"
installed=$(cd "$dir" 2>/dev/null && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
check "the user's own Programs folder holds the program, its config and the uninstaller ($installed)" \
  test "$installed" = "./LumikonDownloader.exe ./Uninstall.dat ./Uninstall.exe ./loader_config.json "
check "  ...and the user's %TEMP% is as it was ($(temp_listing))" test "$(temp_listing)" = "$temp_before"

# Every text that names the product, in the installer and in both parts of the uninstaller, is
# one of the reviewed texts that docs/windows.md lists (in the case its sentence needs), and
# each of those is in them.
texts() {  # NSIS programs...
  for program in "$@"; do python3 "$src/tests/tools/nsis_texts.py" "$program" || echo "unreadable: $program"; done |
    sed 's/[[:space:]]*$//' | LC_ALL=C sort -u
}
shown=$(texts "$installer" "$dir/Uninstall.exe" "$dir/Uninstall.dat")
listed=$(sed -n '/^### The installer.s texts/,/^#/p' "$src/docs/windows.md" |
  sed -n 's/^|.* | `\([^`]*\)` |$/\1/p' | sed "s/<version>/$version/" | LC_ALL=C sort -u)
check "the installer's and the uninstaller's texts are the $(wc -l <<<"$listed") that docs/windows.md lists" \
  test "$shown" = "$listed"
if [ "$shown" != "$listed" ]; then
  { diff <(echo "$listed") <(echo "$shown") || true; } |
    sed -n 's/^</  listed only:/p; s/^>/  in the installer only:/p'
fi
check "nothing went to Program Files" \
  bash -c '[ ! -e "$0/Program Files/LumikonDownloader" ] && [ ! -e "$0/Program Files (x86)/LumikonDownloader" ]' "$c"
check "the config beside the program is the packaged one" cmp -s "$dir/loader_config.json" "$config"
if [ "$window" = 1 ]; then
  # The program is stripped as it is built: packaged as it is.
  check "the installed program is the payload" cmp -s "$dir/LumikonDownloader.exe" "$exe"
else
  check "the installed program is the stripped payload" bash -c \
    'cmp -s "$0" "$1" && [ "$(stat -c %s "$0")" -lt "$(stat -c %s "$2")" ]' "$dir/LumikonDownloader.exe" "$zip_exe" "$exe"
fi
status=0
run_wine "$win_dir\\LumikonDownloader.exe" --self-test-windows || status=$?
# Built-in defaults fix no platform, so 0 comes only from the installed config.
check "the installed program reads that config (self-check answers $status, expected 0)" \
  test "$status" -eq 0

# The installed program opens its window (a real one, on a virtual display) and closes when
# asked as the taskbar's "Close window" asks.
if [ "$window" = 1 ]; then
  status=0
  "$src/scripts/virtual-display.sh" 1024x768x24 bash -c '
    "$1" "$2" >>"$3" 2>&1 &
    for _ in $(seq 150); do
      if LC_ALL=C.UTF-8 xdotool search --onlyvisible --name "Загрузчик ЛУМИКОНА" >/dev/null 2>&1; then
        echo "window seen"
        # Meanwhile a silent install over it and a silent removal give up, the window kept.
        status=0; "$1" "$5" /S >>"$3" 2>&1 || status=$?; echo "install while running: $status"
        status=0; "$1" "$6\\Uninstall.exe" /S >>"$3" 2>&1 || status=$?
        echo "uninstall while running: $status"
        status=0; "$1" "$6\\Uninstall.exe" /S "_?=$6" >>"$3" 2>&1 || status=$?
        echo "uninstall in place while running: $status"
        "$1" taskkill /im LumikonDownloader.exe >>"$3" 2>&1
        timeout 30 "$4" -w
        # The customer refuses on the uninstaller'"'"'s first page (Escape, as «Отмена»).
        "$1" "$6\\Uninstall.exe" >>"$3" 2>&1 &
        remover=$!
        for _ in $(seq 150); do
          id=$(LC_ALL=C.UTF-8 xdotool search --onlyvisible --name "Удаление Загрузчика ЛУМИКОНА" 2>/dev/null | head -n 1)
          [ -n "$id" ] && break
          sleep 0.2
        done
        sleep 1
        xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
        xdotool key Escape
        status=0; wait "$remover" || status=$?; echo "uninstall refused: $status"
        timeout 30 "$4" -w
        exit 0
      fi
      sleep 0.2
    done
    exit 1' _ "$wine" "$win_dir\\LumikonDownloader.exe" "$work/wine.log" "$wineserver" "$installer" \
    "$win_dir" >"$work/window.log" 2>&1 || status=$?
  check "the installed program shows its window and closes when asked" test "$status" -eq 0
  check "  ...a silent install over the running program gives up ($(grep -m1 'install while' "$work/window.log"))" \
    grep -qx 'install while running: 5' "$work/window.log"
  check "  ...and so does a silent removal, saying so ($(grep -m1 '^uninstall while' "$work/window.log"))" \
    grep -qx 'uninstall while running: 5' "$work/window.log"
  check "  ...also NSIS's own uninstaller run in place ($(grep -m1 'uninstall in place' "$work/window.log"))" \
    grep -qx 'uninstall in place while running: 5' "$work/window.log"
  check "  ...and a removal refused on its first page says so ($(grep -m1 'uninstall refused' "$work/window.log"))" \
    bash -c 'status=$(sed -n "s/^uninstall refused: //p" "$0"); [ -n "$status" ] && [ "$status" -ne 0 ]' \
    "$work/window.log"
  check "  ...all of which leave the program where it was" \
    bash -c '[ -f "$0/LumikonDownloader.exe" ] && [ -f "$0/Uninstall.exe" ] && [ -f "$0/Uninstall.dat" ] &&
             [ -f "$1" ]' "$dir" "$shortcut"
  check "  ...and nothing of them in %TEMP% ($(temp_listing))" test "$(temp_listing)" = "$temp_before"
  status=0
  run_wine "$win_dir\\LumikonDownloader.exe" --self-test-windows || status=$?
  check "  ...and still starts (self-check answers $status)" test "$status" -eq 0
fi

check "the user's Start menu has the shortcut" test -f "$shortcut"
# The target a shell link opens: the local base path in its LinkInfo (the icon's path is
# elsewhere in the file and may name the same program).
lnk_target() {  # .lnk file
  local f=$1 flags offset base
  u32() { od -An -tu4 -j "$1" -N4 "$f" | tr -d ' '; }
  u16() { od -An -tu2 -j "$1" -N2 "$f" | tr -d ' '; }
  [ -f "$f" ] || return 0
  flags=$(u32 20) offset=76
  ((flags & 1)) && offset=$((offset + 2 + $(u16 76)))  # an item ID list comes first
  ((flags & 2)) || return 0                            # no LinkInfo
  base=$(u32 $((offset + 16)))
  tail -c +$((offset + base + 1)) "$f" | tr '\0' '\n' | head -n 1
}
target=$(lnk_target "$shortcut")
check "the shortcut starts the installed program ($target)" \
  test "$target" = "$win_dir\\LumikonDownloader.exe"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\LumikonDownloader'
registry() {  # the entry as text, or nothing when it is missing
  rm -f "$work/entry.reg"
  run_wine reg export "$key" 'Z:'"$work/entry.reg" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r'
}
entry=$(registry)
reg_dir=${win_dir//\\/\\\\}
while IFS='|' read -r name value; do
  check "Apps & Features entry: $name = $value" grep -qxF "\"$name\"=$value" <<<"$entry"
done <<ROWS
DisplayName|"Загрузчик ЛУМИКОНА"
DisplayVersion|"$version"
Publisher|"ТОРВЕЛИН"
InstallLocation|"$reg_dir"
UninstallString|"\\"$reg_dir\\\\Uninstall.exe\\""
DisplayIcon|"\\"$reg_dir\\\\LumikonDownloader.exe\\",0"
NoModify|dword:00000001
ROWS

# --- Silent uninstall -----------------------------------------------------------------------
status=0
# The program's own state folder (its support log) goes with it.
mkdir -p "$local_data/LumikonDownloader"
echo "a line" >"$local_data/LumikonDownloader/downloads.log"
run_wine "$win_dir\\Uninstall.exe" /S || status=$?
check "silent uninstall succeeds" test "$status" -eq 0
check "the program's folder is gone" test ! -e "$dir"
check "the shortcut is gone" test ! -e "$shortcut"
check "the Apps & Features entry is gone" test -z "$(registry)"
check "the program's state folder is gone, the user's Downloads kept" \
  bash -c '[ ! -e "$0/LumikonDownloader" ] && [ -d "$1" ]' "$local_data" "$c/users/$wine_user/Downloads"
check "nothing of the uninstaller is left in %TEMP% ($(temp_listing))" test "$(temp_listing)" = "$temp_before"

# --- An update goes where the installed version is ---------------------------------------------
custom="$c/Apps/Lumikon"
run_wine "$installer" /S '/D=C:\Apps\Lumikon' || true
check "/D installs into the folder it names" test -f "$custom/LumikonDownloader.exe"
status=0
run_wine "$installer" /S || status=$?
check "installing again without /D succeeds" test "$status" -eq 0
check "  ...and updates that folder, not the default one" \
  bash -c '[ -f "$0/LumikonDownloader.exe" ] && [ ! -e "$1" ]' "$custom" "$dir"
target=$(lnk_target "$shortcut")
check "  ...and the shortcut starts the program there ($target)" \
  test "$target" = 'C:\Apps\Lumikon\LumikonDownloader.exe'
run_wine 'C:\Apps\Lumikon\Uninstall.exe' /S || true
check "  ...and uninstalls from there" bash -c '[ ! -e "$0" ] && [ ! -e "$1" ]' "$custom" "$shortcut"

if [ -n "$out" ]; then
  mkdir -p "$out"
  cp "$installer" "$portable" "$out/"
  echo "installer and ZIP kept in $out"
fi
echo "$failures failed"
[ "$failures" -eq 0 ]
