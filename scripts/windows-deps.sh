#!/usr/bin/env bash
# Builds the Windows libraries of the cross build (preset windows-cross) from Debian's own
# source packages with mingw-w64, as static libraries, once: later runs reuse them.
#   zlib         source package zlib: libz.a, so that libcurl decodes a gzip body that a
#                server sends although identity was asked for, as the Linux build does
#   libcurl      source package curl: Schannel and the Windows trust store, the protocols
#                of vcpkg's curl[schannel] that the shipped build takes (no LDAP), with zlib
#   GoogleTest   the googletest package's sources (/usr/src/googletest)
#   cpp-httplib  source package cpp-httplib: the single header (the -dev package ships a
#                split header whose body lives in a Linux library)
#   nlohmann     nlohmann-json3-dev's headers and CMake files, copied
#   Qt           (with --qt) source package qt6-base at the version of the host's Qt (whose
#                moc, rcc and uic the cross build runs), static, only what the program uses. It takes
#                about 15 minutes on two cores, so it is built into a cache outside the clone
#                (LUMIKON_CACHE, default ~/.cache/lumikon-downloader), keyed by Qt's version
#                and options, shared by every clone on the machine; DEPS_DIR/qt links to it.
#                A prebuilt Qt of the same key is taken instead when a folder of archives
#                holds one (see --qt-archives).
# Usage: scripts/windows-deps.sh [--qt] [--qt-archives DIR] [--pack-qt DIR] [DEPS_DIR]
#   DEPS_DIR          default build/windows-deps; the libraries go to DEPS_DIR/prefix
#   --qt-archives DIR (or LUMIKON_QT_ARCHIVES) a folder that may hold KEY.tar.zst, KEY being
#                     this script's cache key for Qt, and a SHA256SUMS that lists its digest:
#                     it is unpacked into the cache instead of building Qt. Without a matching
#                     archive, or when its digest differs, Qt is built from source.
#   --pack-qt DIR     (implies --qt) writes the cache's Qt as DIR/KEY.tar.zst and lists its
#                     digest in DIR/SHA256SUMS, for --qt-archives elsewhere
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
with_qt=0 pack_dir="" deps_arg=""
archives="${LUMIKON_QT_ARCHIVES:-}"
while [ $# -gt 0 ]; do
  case $1 in
    --qt) with_qt=1; shift ;;
    --qt-archives) archives=${2:?--qt-archives needs a folder}; shift 2 ;;
    --pack-qt) pack_dir=${2:?--pack-qt needs a folder}; with_qt=1; shift 2 ;;
    -h | --help) sed -n '2,30p' "$0" | sed -n '/^# /s/^# \{0,1\}//p'; exit 0 ;;
    -*) echo "Unknown option: $1 (try --help)" >&2; exit 2 ;;
    *) deps_arg=$1; shift ;;
  esac
done
deps="$(realpath -m "${deps_arg:-$root/build/windows-deps}")"
prefix="$deps/prefix"
# Bump when the way the libraries are built changes, so old prefixes are rebuilt.
stamp="$prefix/.built-6"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
mkdir -p "$deps/src"

# Qt's own options: static, release, the Widgets and Network modules, the windows and
# offscreen platforms, the windowsvista style. Debian's repacked source has no wintab, hence
# no tablet events. Changing this list changes the cache key, so a new Qt is built.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_ssl=OFF -DFEATURE_schannel=OFF -DFEATURE_zstd=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF
)
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
qt_key="qt-${qt_version//[^A-Za-z0-9.+-]/_}-$(printf '%s\n' "${qt_options[@]}" "$(x86_64-w64-mingw32-g++-posix -dumpversion)" | sha256sum | cut -c1-12)"
cache="${LUMIKON_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumikon-downloader}"
qt_dir="$cache/$qt_key"

qt_ready() { [ -f "$qt_dir/lib/cmake/Qt6/Qt6Config.cmake" ] && [ "$(readlink "$deps/qt")" = "$qt_dir" ]; }

pack_qt() {  # writes $pack_dir/$qt_key.tar.zst and its line in $pack_dir/SHA256SUMS
  local name="$qt_key.tar.zst"
  mkdir -p "$pack_dir"
  pack_dir="$(realpath "$pack_dir")"
  echo "== packing $qt_dir into $pack_dir/$name"
  # Stable member order and owners: the same Qt packs into the same bytes.
  tar -C "$cache" --sort=name --owner=0 --group=0 --numeric-owner -c "$qt_key" |
    zstd -q -19 -T"$jobs" -o "$pack_dir/$name.part"
  mv -f "$pack_dir/$name.part" "$pack_dir/$name"
  local sums="$pack_dir/SHA256SUMS" digest
  digest="$(sha256sum "$pack_dir/$name" | cut -d' ' -f1)"
  { [ -f "$sums" ] && grep -vF "  $name" "$sums" || true; printf '%s  %s\n' "$digest" "$name"; } \
    >"$sums.part"
  mv -f "$sums.part" "$sums"
  echo "$name: $digest"
}

if [ -f "$stamp" ] && { [ $with_qt = 0 ] || qt_ready; }; then
  [ -z "$pack_dir" ] || pack_qt
  exit 0
fi

# apt-get source needs deb-src entries: the machine's own deb entries with another type, in
# a private list folder, so neither the system's apt state nor this repository names an archive.
# Only when something is built from source: a prebuilt Qt needs no network.
apt_opts=()
apt_ready() {
  [ ${#apt_opts[@]} -eq 0 ] || return 0
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  found=0
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    if grep -qE '^[[:space:]]*deb[[:space:]]' "$f"; then
      sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >>"$apt_dir/sources.list"
      found=1
    fi
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Only stanzas that carry binary packages, now as source entries.
    sed -E 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    found=1
  done
  [ "$found" = 1 ] || { echo "No apt sources found in /etc/apt" >&2; exit 1; }
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Acquire::Languages=none"
  )
  # Root: apt would hand the download to its _apt user, who cannot write into this tree.
  [ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")
  echo "== Debian source indexes"
  apt-get "${apt_opts[@]}" -qq update
}

fetch_source() {  # fetch_source PACKAGE: unpacks into $deps/src/PACKAGE-*, prints that folder
  local package="$1"
  (cd "$deps/src" && rm -rf "$package"-[0-9]* && apt-get "${apt_opts[@]}" -qq source "$package" >/dev/null)
  find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1
}

cmake_build() {  # cmake_build SOURCE_DIR NAME [CMAKE ARGS...]
  local source="$1" name="$2"
  shift 2
  rm -rf "$deps/build-$name"  # no options cached from an earlier way of building
  cmake -S "$source" -B "$deps/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMIKON_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/$name-configure.log"
  cmake --build "$deps/build-$name" -j "$jobs" >"$deps/$name-build.log"
  cmake --install "$deps/build-$name" >"$deps/$name-install.log"
}

build_libraries() {
  apt_ready
  rm -rf "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake"
  echo "== zlib (static)"
  zlib_src="$(fetch_source zlib)"
  # Debian's repacked source has no win32 makefile, and zlib's CMake build would name the
  # library libzlibstatic.a beside an import library that curl's search would find first:
  # the library's own sources, compiled and archived.
  local zlib_build="$deps/build-zlib"
  rm -rf "$zlib_build" && mkdir -p "$zlib_build"
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$zlib_src/$c.c" -o "$zlib_build/$c.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libz.a" "$zlib_build"/*.o
  cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$prefix/include/"

  echo "== curl (Schannel, zlib, static)"
  curl_src="$(fetch_source curl)"
  cmake_build "$curl_src" curl \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none

  echo "== GoogleTest"
  cmake_build /usr/src/googletest googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

  echo "== cpp-httplib (header)"
  httplib_src="$(fetch_source cpp-httplib)"
  cp "$httplib_src/httplib.h" "$prefix/include/"
  version="$(sed -nE 's/^#define CPPHTTPLIB_VERSION "([^"]+)"/\1/p' "$prefix/include/httplib.h")"
  # Plain http only here: its HTTPS side would need OpenSSL, which this prefix does not build.
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP server and client library (header only, no TLS)
Version: $version
Libs: -lws2_32
Cflags: -I\${includedir}
PC

  echo "== nlohmann/json (headers)"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

  touch "$stamp"
  echo "Windows libraries ready in $prefix"
}


build_qt() {
  echo "== Qt $qt_version for Windows (static; about 15 minutes on two cores, once per machine)"
  local started=$SECONDS work="$qt_dir.work"
  apt_ready
  rm -rf "$work" "$qt_dir"
  mkdir -p "$work"
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source "qt6-base=$qt_version" >/dev/null)
  local source
  source="$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
  cmake -S "$source" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMIKON_WINDOWS_PREFIX="$work/none" \
    -DCMAKE_INSTALL_PREFIX="$qt_dir" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${qt_options[@]}" >"$work/configure.log" 2>&1 \
    || { tail -n 40 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 \
    || { grep -m 20 -B 2 -A 10 'error' "$work/build.log" | tail -n 60; exit 1; }
  cmake --install "$work/build" >"$work/install.log"
  rm -rf "$work"
  echo "Qt for Windows built in $(( (SECONDS - started) / 60 )) minutes: $qt_dir"
}

# Unpacks $archives/$qt_key.tar.zst into the cache when SHA256SUMS beside it lists its digest
# and it holds this key's Qt and nothing else; false (and the reason) otherwise.
unpack_qt() {
  local name="$qt_key.tar.zst" archive expected actual
  archive="$archives/$name"
  if [ ! -f "$archive" ]; then
    echo "No prebuilt Qt $name in $archives: building it"
    return 1
  fi
  expected="$(awk -v n="$name" '$2 == n || $2 == "*" n { print $1; exit }' "$archives/SHA256SUMS" 2>/dev/null || true)"
  if [ -z "$expected" ]; then
    echo "$archives/SHA256SUMS does not list $name: building Qt instead" >&2
    return 1
  fi
  echo "== Qt for Windows from $archive"
  local work="$qt_dir.unpack"
  rm -rf "$work"
  mkdir -p "$work"
  # The digest of the copy being unpacked, not of a file that could change in between.
  cp "$archive" "$work/$name"
  actual="$(sha256sum "$work/$name" | cut -d' ' -f1)"
  if [ "$actual" != "$expected" ]; then
    echo "$archive: SHA-256 $actual, SHA256SUMS says $expected: building Qt instead" >&2
    rm -rf "$work"
    return 1
  fi
  # Only this key's folder, with no member that climbs out of it or links outside.
  local bad
  bad="$(tar --zstd -tvf "$work/$name" | awk -v k="$qt_key" '
    { path = $6; for (i = 7; i <= NF && $i != "->"; i++) path = path " " $i
      target = ""; for (j = i + 1; j <= NF; j++) target = target (target == "" ? "" : " ") $j }
    path != k && path != k "/" && index(path, k "/") != 1 { print path; next }
    path ~ /(^|\/)\.\.(\/|$)/ { print path; next }
    target != "" && (target ~ /^\// || target ~ /(^|\/)\.\.(\/|$)/) { print path " -> " target }' | head -n 3 | tr "\n" " ")"
  if [ -n "$bad" ]; then
    echo "$archive holds more than $qt_key/ ($bad): building Qt instead" >&2
    rm -rf "$work"
    return 1
  fi
  tar --zstd -xf "$work/$name" -C "$work" --no-same-owner
  # Qt of the host's version, for 64-bit Windows.
  local want="${qt_version%%+*}" format
  format="$(x86_64-w64-mingw32-objdump -a "$work/$qt_key/lib/libQt6Core.a" 2>/dev/null |
    grep -m 1 -oE 'pe-(bigobj-)?x86-64' || true)"
  if ! grep -qsF "set(PACKAGE_VERSION \"$want\")" "$work/$qt_key/lib/cmake/Qt6/"Qt6ConfigVersion*.cmake ||
     [ ! -f "$work/$qt_key/lib/cmake/Qt6/Qt6Config.cmake" ] || [ -z "$format" ]; then
    echo "$archive is not Qt $want for this build: building Qt instead" >&2
    rm -rf "$work"
    return 1
  fi
  mv "$work/$qt_key" "$qt_dir"
  rm -rf "$work"
  echo "Qt for Windows unpacked: $qt_dir"
}

[ -f "$stamp" ] || build_libraries
[ $with_qt = 1 ] || exit 0
if [ ! -f "$qt_dir/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  mkdir -p "$cache"
  # Two clones on one machine build it once: the second waits for the first.
  exec 9>"$qt_dir.lock"
  flock 9
  if [ ! -f "$qt_dir/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    rm -rf "$qt_dir"
    [ -n "$archives" ] && unpack_qt || build_qt
  fi
  exec 9>&-
fi
ln -sfn "$qt_dir" "$deps/qt"
[ -z "$pack_dir" ] || pack_qt
