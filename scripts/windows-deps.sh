#!/usr/bin/env bash
# Builds the Windows libraries of the cross build (preset windows-cross) from Debian's own
# source packages with mingw-w64, as static libraries, once: later runs reuse the prefix.
#   libcurl      source package curl: Schannel and the Windows trust store, the protocols
#                of vcpkg's curl[schannel] that the shipped build takes (no LDAP, no zlib)
#   GoogleTest   the googletest package's sources (/usr/src/googletest)
#   cpp-httplib  source package cpp-httplib: the single header (the -dev package ships a
#                split header whose body lives in a Linux library)
#   nlohmann     nlohmann-json3-dev's headers and CMake files, copied
# Usage: scripts/windows-deps.sh [DEPS_DIR]   (default build/windows-deps; prefix DEPS_DIR/prefix)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$(realpath -m "${1:-$root/build/windows-deps}")"
prefix="$deps/prefix"
# Bump when the way the libraries are built changes, so old prefixes are rebuilt.
stamp="$prefix/.built-5"
[ -f "$stamp" ] && exit 0

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
rm -rf "$prefix"
mkdir -p "$deps/src" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/cmake"

# apt-get source needs deb-src entries: the machine's own deb entries with another type, in
# a private list folder, so neither the system's apt state nor this repository names an archive.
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

echo "== curl (Schannel, static)"
curl_src="$(fetch_source curl)"
cmake_build "$curl_src" curl \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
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
