#!/usr/bin/env bash
# scripts/windows-deps.sh --qt with a folder of prebuilt Qt archives: an archive of the right
# name, listed in SHA256SUMS and holding Qt for Windows, is unpacked into the cache; any other
# is refused with its reason and Qt is built from source instead (here a stand-in apt-get that
# fetches nothing ends that build at once, so nothing leaves this machine). --pack-qt writes an
# archive that the next run takes. The Qt in the archives is a small stand-in of the same shape.
# Usage: qt_archive_test.sh REPOSITORY
set -euo pipefail
src=$1
deps_script="$src/scripts/windows-deps.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/lumikon-qt-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, then a command that must succeed
  local description=$1
  shift
  if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}

# The libraries count as built, so only Qt's part runs.
stamp=$(sed -nE 's|^stamp="\$prefix/([^"]+)".*|\1|p' "$deps_script")
[ -n "$stamp" ] || { echo "no stamp file named in $deps_script"; exit 1; }
mkdir -p "$work/deps/prefix" "$work/bin"
touch "$work/deps/prefix/$stamp"
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
case "$*" in *" source "*) exit 1 ;; esac
EOF
chmod +x "$work/bin/apt-get"

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
upstream=${version%%+*}
run() {  # archives folder, [more options]: runs the script with a fresh cache; sets out, status
  rm -rf "$work/cache" "$work/apt.log" "$work/deps/qt"
  status=0
  out=$(PATH="$work/bin:$PATH" APT_LOG="$work/apt.log" LUMIKON_CACHE="$work/cache" \
    "$deps_script" --qt --qt-archives "$1" "${@:2}" "$work/deps" 2>&1) || status=$?
}
# The key is the name the script gives the cache entry; it says it when it finds no archive.
run "$work/none"
key=$(sed -nE 's/^No prebuilt Qt (.+)\.tar\.zst in .*/\1/p' <<<"$out")
check "with no archive it says so and builds Qt from source ($key)" \
  bash -c '[ -n "$0" ] && grep -q "qt6-base=" "$1"' "$key" "$work/apt.log"

# A stand-in Qt: the files the check looks at, and a Windows object in libQt6Core.a.
fake_qt() {  # folder, version
  mkdir -p "$1/lib/cmake/Qt6"
  echo '# Qt6Config' >"$1/lib/cmake/Qt6/Qt6Config.cmake"
  printf 'set(PACKAGE_VERSION "%s")\n' "$2" >"$1/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake"
  echo 'int qt_stand_in(void) { return 6; }' >"$work/core.c"
  x86_64-w64-mingw32-gcc-posix -c "$work/core.c" -o "$work/core.obj"
  rm -f "$1/lib/libQt6Core.a"
  x86_64-w64-mingw32-ar rcs "$1/lib/libQt6Core.a" "$work/core.obj"
}
pack() {  # case name, then the tree's top entries in $work/tree/NAME: writes $work/NAME/KEY.tar.zst
  mkdir -p "$work/$1"
  (cd "$work/tree/$1" && tar -c "${@:2}") | zstd -q -o "$work/$1/$key.tar.zst"
  (cd "$work/$1" && sha256sum "$key.tar.zst" >SHA256SUMS)
}
mkdir -p "$work/tree"
for name in good wrong_sum unlisted outside link_out other_version not_windows; do
  fake_qt "$work/tree/$name/$key" "$upstream"
done
pack good "$key"
pack wrong_sum "$key"
echo "0000000000000000000000000000000000000000000000000000000000000000  $key.tar.zst" >"$work/wrong_sum/SHA256SUMS"
pack unlisted "$key"
echo "$(cut -d' ' -f1 "$work/good/SHA256SUMS")  qt-other.tar.zst" >"$work/unlisted/SHA256SUMS"
mkdir -p "$work/tree/outside/elsewhere"
echo planted >"$work/tree/outside/elsewhere/file"
pack outside "$key" elsewhere
ln -s /etc "$work/tree/link_out/$key/etc"
pack link_out "$key"
fake_qt "$work/tree/other_version/$key" "0.0.1"
pack other_version "$key"
echo 'int linux_object(void) { return 0; }' >"$work/core.c"
cc -c "$work/core.c" -o "$work/core.o"
rm -f "$work/tree/not_windows/$key/lib/libQt6Core.a"
ar rcs "$work/tree/not_windows/$key/lib/libQt6Core.a" "$work/core.o"
pack not_windows "$key"

run "$work/good"
check "an archive of the key, listed with its digest, is unpacked into the cache ($status)" \
  bash -c '[ "$0" -eq 0 ] && [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ] && [ "$(readlink "$2")" = "$1" ]' \
  "$status" "$work/cache/$key" "$work/deps/qt"
check "  ...without fetching anything" test ! -e "$work/apt.log"
check "  ...and leaves nothing of the unpacking" bash -c '[ -z "$(ls "$0" | grep -vxF -e "$1" -e "$1.lock")" ]' \
  "$work/cache" "$key"

# Each refused archive: the reason said, nothing unpacked, Qt's own build started instead.
while IFS='|' read -r name reason; do
  run "$work/$name"
  check "$name: refused ($reason)" grep -qF "$reason" <<<"$out"
  check "  ...nothing of it in the cache, and Qt built from source instead" \
    bash -c '[ ! -e "$0/$1/lib" ] && [ ! -e "$0/elsewhere" ] && grep -q "qt6-base=" "$2"' \
    "$work/cache" "$key" "$work/apt.log"
done <<ROWS
wrong_sum|SHA256SUMS says 0000000000000000000000000000000000000000000000000000000000000000
unlisted|SHA256SUMS does not list $key.tar.zst
outside|holds more than $key/ (elsewhere/
link_out|holds more than $key/ ($key/etc -> /etc
other_version|is not Qt $upstream for this build
not_windows|is not Qt $upstream for this build
ROWS

# --pack-qt from the cache that the good archive filled: the next run takes what it wrote.
run "$work/good"
status=0
PATH="$work/bin:$PATH" APT_LOG="$work/apt.log" LUMIKON_CACHE="$work/cache" \
  "$deps_script" --pack-qt "$work/packed" "$work/deps" >/dev/null 2>&1 || status=$?
check "--pack-qt writes the archive and its digest ($status)" \
  bash -c 'cd "$0" && [ -f "$1.tar.zst" ] && sha256sum --quiet -c SHA256SUMS' "$work/packed" "$key"
run "$work/packed"
check "  ...which a fresh cache takes ($status)" \
  bash -c '[ "$0" -eq 0 ] && cmp -s "$1/lib/libQt6Core.a" "$2/lib/libQt6Core.a"' \
  "$status" "$work/cache/$key" "$work/tree/good/$key"

echo "$failures failed"
[ "$failures" -eq 0 ]
