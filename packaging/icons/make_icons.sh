#!/usr/bin/env bash
# Renders lumikon-downloader.svg into the Windows .ico, the macOS .icns and the PNGs the program
# takes its window icon from (png/), kept beside it.
# Run after editing the SVG (needs ImageMagick with its SVG reader); the results are committed
# because the Windows and macOS builders have no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
svg=lumikon-downloader.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() {  # size -> $tmp/<size>.png
  convert -background none -density 1536 "$svg" -resize "${1}x${1}" "PNG32:$tmp/$1.png"
}
for size in 16 24 32 48 64 128 256 512 1024; do render "$size"; done

convert "$tmp"/{16,24,32,48,64,128,256}.png lumikon-downloader.ico
mkdir -p png
for size in 16 24 32 48 64 128 256; do cp "$tmp/$size.png" "png/lumikon-downloader-$size.png"; done

# An .icns is "icns", its length, then entries of a type, a length and PNG data (big-endian).
be32() {
  local n=$1
  printf "\\$(printf %03o $(((n >> 24) & 255)))\\$(printf %03o $(((n >> 16) & 255)))"
  printf "\\$(printf %03o $(((n >> 8) & 255)))\\$(printf %03o $((n & 255)))"
}
entries=(ic07:128 ic08:256 ic09:512 ic10:1024)
total=8
for e in "${entries[@]}"; do total=$((total + 8 + $(stat -c %s "$tmp/${e#*:}.png"))); done
{
  printf icns
  be32 "$total"
  for e in "${entries[@]}"; do
    png="$tmp/${e#*:}.png"
    printf %s "${e%%:*}"
    be32 $((8 + $(stat -c %s "$png")))
    cat "$png"
  done
} > lumikon-downloader.icns
echo "wrote lumikon-downloader.ico, lumikon-downloader.icns and png/"
