#!/usr/bin/env bash
# Packages the built executable the way a seller's build does and runs what comes out.
# Usage: packages_test.sh windows-layout|debian|debian-lint|tarball|settings <executable> <source dir> <version>
#        [<proxy helper>]
#
#   windows-layout  the Windows install layout (the program with loader_config.json beside it),
#                   configured for Windows over https, answers --self-test-windows with 0; the
#                   default configuration and near misses answer 1
#   debian          the .deb, unpacked into a temporary root, carries the configured
#                   loader_config.json where resource_dir looks, and its self-check answers as
#                   configured; without that file it answers 1
#   debian-lint     the .deb as Debian's own checks see it: lintian finds no error and only the
#                   warnings docs/packaging.md names, appstreamcli validates its metainfo, whose
#                   ids, texts, screenshot and release agree with the package; the manual page
#                   renders cleanly and documents the program's switch and exit statuses
#   tarball         the .tar.gz works wherever it is unpacked
#   settings        settings that would break loader_config.json stop the configuration
set -euo pipefail

what=$1 exe=$(realpath "$2") src=$(realpath "$3") version=$4
helper=${5:+$(realpath "$5")}
helper_setting=()
[ -z "$helper" ] || helper_setting=(-DLUMIKON_PROXY_HELPER="$helper")
cmake=${CMAKE:-cmake} cpack=${CPACK:-cpack}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-pkg-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0 checks=0

check() {  # description, then a command that must succeed
  local description=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    failures=$((failures + 1))
  fi
}

# Builds the packaging project for one set of settings; extra arguments go to cmake.
configure() {  # dir, cmake arguments...
  local dir=$1
  shift
  "$cmake" -S "$src/tests/tools/package_project" -B "$dir" -DLUMIKON_SOURCE_DIR="$src" \
    -DLUMIKON_EXECUTABLE="$exe" -DLUMIKON_VERSION="$version" "${helper_setting[@]}" "$@" \
    >"$dir.log" 2>&1 ||
    { cat "$dir.log"; return 1; }
}

# The self-check as the user starts it: no display, nothing on the console.
self_test_status() {  # executable
  local status=0 output
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --self-test-windows 2>&1) ||
    status=$?
  if [ -n "$output" ]; then
    echo "  the self-check printed: $output"
    return 99
  fi
  return $status
}

answers() {  # expected status, executable
  local status=0
  self_test_status "$2" || status=$?
  [ "$status" -eq "$1" ] || { echo "  exit status $status, expected $1"; return 1; }
}

config_holds() {  # file, API_URL, TELEGRAM_URL, FIXED_PLATFORM
  local expected
  expected=$(printf '{\n  "API_URL": "%s",\n  "TELEGRAM_URL": "%s",\n  "FIXED_PLATFORM": "%s"\n}' \
    "$2" "$3" "$4")
  [ -f "$1" ] && [ "$(cat "$1")" = "$expected" ] || { echo "  $1:"; cat "$1" 2>&1 | sed 's/^/  /'; return 1; }
}

https_api=https://downloads.example.com/lumikon-api
# The Debian revision: the newest changelog entry's, which must be for this version.
revision=$(sed -n "1s/^lumikon-downloader ($version-\([^)]*\)).*/\1/p" "$src/packaging/linux/changelog")
telegram=https://telegram.example.com/lumikon-orders

case $what in
windows-layout)
  # status | API_URL | FIXED_PLATFORM
  while IFS='|' read -r expected api platform; do
    dir="$work/case$checks"
    configure "$dir" -DLUMIKON_PACKAGE_LAYOUT=flat -DLUMIKON_API_URL="$api" \
      -DLUMIKON_FIXED_PLATFORM="$platform"
    "$cmake" --install "$dir" --prefix "$dir/installed" >/dev/null
    installed=$(cd "$dir/installed" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
    check "flat layout is the program and its config ($installed)" \
      test "$installed" = "./loader_config.json ./$(basename "$exe") "
    check "config holds API_URL '$api', FIXED_PLATFORM '$platform'" \
      config_holds "$dir/installed/loader_config.json" "$api" "$telegram" "$platform"
    check "self-check answers $expected for API_URL '$api', FIXED_PLATFORM '$platform'" \
      answers "$expected" "$dir/installed/$(basename "$exe")"
  done <<ROWS
0|$https_api|windows
0|$https_api| Windows
1|$https_api|
1|$https_api|mac
1|http://localhost:8080|windows
1|HTTPS://downloads.example.com/lumikon-api|windows
ROWS
  ;;

debian)
  while IFS='|' read -r expected api platform; do
    dir="$work/case$checks"
    configure "$dir" -DLUMIKON_PACKAGE_LAYOUT=unix -DLUMIKON_API_URL="$api" \
      -DLUMIKON_FIXED_PLATFORM="$platform"
    (cd "$dir" && "$cpack" -G DEB >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; exit 1; }
    deb=$(ls "$dir"/*.deb)
    root="$dir/root"
    dpkg-deb -x "$deb" "$root"
    check "package is named lumikon-downloader, version $version-$revision" \
      test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: lumikon-downloader Version: $version-$revision "
    depends=$(dpkg-deb -f "$deb" Depends)
    check "depends on Qt Widgets, libcurl and the trust store ($depends)" \
      bash -c '[[ $0 == *libqt6widgets6* && $0 == *libcurl4* && $0 == *ca-certificates* ]]' "$depends"
    recommends=$(dpkg-deb -f "$deb" Recommends)
    check "reads the desktop's proxy: libproxy, its GNOME plugin recommended ($recommends)" \
      bash -c '[[ $0 == *libproxy1v5* && $1 == *libproxy1-plugin-gsettings* ]]' "$depends" "$recommends"
    check "program installed as /usr/bin/lumikon-downloader" test -x "$root/usr/bin/lumikon-downloader"
    check "  ...stripped, as CPACK_STRIP_FILES asks ($(file -b "$root/usr/bin/lumikon-downloader" | grep -o '[a-z ]*stripped'))" \
      bash -c 'file -b "$0" | grep -q ", stripped"' "$root/usr/bin/lumikon-downloader"
    if [ -n "$helper" ]; then
      installed_helper=$root/usr/libexec/lumikon-downloader/lumikon-proxy-lookup
      check "proxy helper installed in /usr/libexec/lumikon-downloader" test -x "$installed_helper"
      check "  ...stripped" bash -c 'file -b "$0" | grep -q ", stripped"' "$installed_helper"
    fi
    check "config in /usr/share/lumikon-downloader" \
      config_holds "$root/usr/share/lumikon-downloader/loader_config.json" "$api" "$telegram" "$platform"
    check "desktop entry is valid" \
      desktop-file-validate "$root/usr/share/applications/lumikon-downloader.desktop"
    check "icon installed" test -s "$root/usr/share/icons/hicolor/scalable/apps/lumikon-downloader.svg"
    check "self-check of the installed program answers $expected" \
      answers "$expected" "$root/usr/bin/lumikon-downloader"
    # The answer must come from the packaged file, not from built-in defaults.
    rm "$root/usr/share/lumikon-downloader/loader_config.json"
    check "without the packaged config it answers 1" answers 1 "$root/usr/bin/lumikon-downloader"
  done <<ROWS
0|$https_api|windows
1|$https_api|mac
ROWS
  ;;

debian-lint)
  for tool in lintian appstreamcli man python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/setup.sh installs it"; exit 1; }
  done
  dir="$work/lint"
  configure "$dir" -DLUMIKON_PACKAGE_LAYOUT=unix -DLUMIKON_API_URL=$https_api
  (cd "$dir" && "$cpack" -G DEB >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; exit 1; }
  deb=$(ls "$dir"/*.deb)
  root="$dir/root"
  dpkg-deb -x "$deb" "$root"

  # Lintian as a Debian developer runs it; its complaint about running as root is no finding.
  lintian --no-cfg --info --pedantic "$deb" >"$dir/lintian.txt" 2>"$dir/lintian.err" || true
  grep -v 'running with root privileges' "$dir/lintian.err" >&2 || true
  tags() { sed -n "s/^$1: lumikon-downloader[^:]*: \([^ ]*\).*/\1/p" "$dir/lintian.txt" | LC_ALL=C sort -u | tr '\n' ' '; }
  errors=$(tags E) warnings=$(tags W)
  check "lintian finds no error (${errors:-none})" test -z "$errors"
  # The warnings that remain are explained in docs/packaging.md, in the table after its heading.
  documented=$(sed -n '/^### What lintian still says/,/^#/p' "$src/docs/packaging.md" |
    sed -n 's/^| W | `\([a-z0-9-]*\)`.*/\1/p' | LC_ALL=C sort -u | tr '\n' ' ')
  check "lintian's warnings are those docs/packaging.md explains (${warnings:-none}; documented: ${documented:-none})" \
    test "$warnings" = "$documented"
  [ $failures -eq 0 ] || sed 's/^/  /' "$dir/lintian.txt"

  id=$(sed -n 's/^set(LUMIKON_BUNDLE_ID "\([^"]*\)".*/\1/p' "$src/packaging/LumikonPackaging.cmake")
  metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
  check "AppStream metainfo installed as usr/share/metainfo/$id.metainfo.xml" test -f "$metainfo"
  status=0
  appstreamcli validate --no-net --explain "$metainfo" >"$dir/appstream.txt" 2>&1 || status=$?
  check "appstreamcli validates it ($(tail -n 1 "$dir/appstream.txt"))" test "$status" -eq 0
  # What the validator cannot know: that the metainfo agrees with the package and the tree.
  while IFS= read -r line; do
    check "metainfo: ${line#* }" test "${line%% *}" = ok
  done < <(python3 - "$metainfo" "$id" "$root" "$src" "$(dpkg-deb -f "$deb" Version)" <<'PY'
import struct, sys, xml.etree.ElementTree as ET
metainfo, cid, root, src, deb_version = sys.argv[1:]
component = ET.parse(metainfo).getroot()
lang = '{http://www.w3.org/XML/1998/namespace}lang'
def say(ok, what): print(('ok ' if ok else 'FAILED ') + what)
say(component.findtext('id') == cid, f'its id is {cid}, the file\'s name')
desktop = component.findtext("launchable[@type='desktop-id']") or ''
import os
say(os.path.isfile(f'{root}/usr/share/applications/{desktop}'),
    f'it launches the installed desktop entry ({desktop})')
for tag in ('name', 'summary'):
    langs = sorted(e.get(lang, 'en') for e in component.findall(tag) if (e.text or '').strip())
    say(langs == ['en', 'ru'], f'{tag} in English and Russian ({", ".join(langs)})')
paragraphs = [p.get(lang, 'en') for p in component.findall('description/p')]
counts = {language: paragraphs.count(language) for language in sorted(set(paragraphs))}
say(list(counts) == ['en', 'ru'] and counts['en'] == counts['ru'],
    f'description in English and Russian, paragraph for paragraph ({counts})')
image = component.find("screenshots/screenshot[@type='default']/image")
url = (image.text or '').strip() if image is not None else ''
png = f'{src}/docs/{url.rsplit("/", 1)[-1]}'
size = ''
if os.path.isfile(png):
    with open(png, 'rb') as f:
        w, h = struct.unpack('>II', f.read(24)[16:24])
    size = f'{w}x{h}'
named = f'{image.get("width")}x{image.get("height")}' if image is not None else ''
say(url.startswith('https://') and size == named,
    f'its screenshot is docs/{url.rsplit("/", 1)[-1]} at {named or "no size"} (the file: {size or "missing"})')
say(component.find('content_rating') is not None and
    component.find('content_rating').get('type') == 'oars-1.1', 'it has an OARS 1.1 content rating')
release = component.find('releases/release')
upstream = deb_version.rsplit('-', 1)[0]
say(release is not None and release.get('version') == upstream,
    f'its release is the package\'s version ({release.get("version") if release is not None else None}, package {deb_version})')
PY
)
  changelog_date=$(zcat "$root/usr/share/doc/lumikon-downloader/changelog.Debian.gz" |
    sed -n 's/^ -- .*  \(.*\)$/\1/p' | head -n 1)
  check "  ...released on the date of the newest changelog entry ($changelog_date)" \
    grep -qF "date=\"$(date -u -d "$changelog_date" +%F)\"" "$metainfo"
  check "changelog.Debian.gz's newest entry is this package's version" \
    bash -c 'zcat "$0" | head -n 1 | grep -qF "lumikon-downloader ($1)"' \
    "$root/usr/share/doc/lumikon-downloader/changelog.Debian.gz" "$(dpkg-deb -f "$deb" Version)"

  page="$root/usr/share/man/man1/lumikon-downloader.1.gz"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$dir/man.err") || true
  check "the manual page renders without a warning ($(head -c 200 "$dir/man.err"))" test ! -s "$dir/man.err"
  switch=$(sed -n 's/.*SELF_TEST_SWITCH = "\([^"]*\)".*/\1/p' "$src/src/app/self_check.hpp")
  check "  ...documents the program's switch, $switch" grep -qE "^ +$switch\$" <<<"$rendered"
  check "  ...and the exit statuses 0 and 1" \
    bash -c 'sed -n "/^EXIT STATUS/,/^[A-Z]/p" <<<"$0" | grep -qE "^ +0( |$)" &&
             sed -n "/^EXIT STATUS/,/^[A-Z]/p" <<<"$0" | grep -qE "^ +1( |$)"' "$rendered"
  ;;

tarball)
  dir="$work/tgz"
  configure "$dir" -DLUMIKON_FIXED_PLATFORM=windows -DLUMIKON_API_URL=$https_api
  (cd "$dir" && "$cpack" -G TGZ >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log"; exit 1; }
  mkdir "$work/unpacked"
  tar -xzf "$dir"/*.tar.gz -C "$work/unpacked"
  top=$(ls "$work/unpacked")
  check "unpacks into one folder ($top)" test "$(ls "$work/unpacked" | wc -l)" -eq 1
  check "config in share/lumikon-downloader" \
    config_holds "$work/unpacked/$top/share/lumikon-downloader/loader_config.json" \
    "$https_api" "$telegram" windows
  check "self-check of the unpacked program answers 0" answers 0 "$work/unpacked/$top/bin/lumikon-downloader"
  [ -z "$helper" ] || check "proxy helper in libexec/lumikon-downloader" \
    test -x "$work/unpacked/$top/libexec/lumikon-downloader/lumikon-proxy-lookup"
  ;;

settings)
  for bad in 'https://x.example/"quoted"' 'https://x.example/back\slash'; do
    dir="$work/case$checks"
    status=0
    configure "$dir" -DLUMIKON_API_URL="$bad" >/dev/null || status=$?
    check "configuration refuses API_URL $bad" test "$status" -ne 0
  done
  dir="$work/case$checks"
  configure "$dir" -DLUMIKON_API_URL=http://downloads.example.com/api -DLUMIKON_FIXED_PLATFORM=linux
  check "plain-http API_URL and an unknown platform are warned about" \
    grep -q "is not https" "$dir.log"
  check "  ...both" grep -q "neither windows nor mac" "$dir.log"
  ;;

*)
  echo "unknown case set: $what" >&2
  exit 2
  ;;
esac

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
