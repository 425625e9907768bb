#!/usr/bin/env python3
"""Draws the installer's welcome and finish picture from the product's icon and colours.

Usage: make_wizard_bitmap.py <icon PNG, 8-bit RGBA> <output BMP>

The picture is the 164 x 314 left side of NSIS's welcome and finish pages: the window's header
navy, the icon in its upper part, and the lime bar of the icon and the window's brand line along
the foot. Made as the project is configured, so no drawn binary is kept in the tree; Python's
standard library suffices on every build machine (no image library, no SVG renderer).
"""

import struct
import sys
import zlib

WIDTH, HEIGHT = 164, 314
NAVY = (0x17, 0x25, 0x54)    # the window's header band and the icon's ground
VIOLET = (0x6D, 0x38, 0xF5)  # the icon's disc and the window's links
LIME = (0xB7, 0xFF, 0x45)    # the icon's bar and the window's brand line


def read_rgba_png(path):
    """The pixels of a non-interlaced 8-bit RGBA PNG, as rows of (r, g, b, a)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path}: not a PNG file')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError(f'{path}: expected 8-bit RGBA without interlacing')
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + predictor) & 0xFF
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        previous = line
    return rows


def blend(under, over, alpha):
    return tuple((o * alpha + u * (255 - alpha) + 127) // 255 for u, o in zip(under, over))


def draw(icon):
    canvas = [[NAVY] * WIDTH for _ in range(HEIGHT)]
    # A soft violet glow behind the icon, fading into the navy.
    cx, cy = WIDTH // 2, 100
    for y in range(HEIGHT):
        for x in range(WIDTH):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 < 95 ** 2:
                strength = int(90 * (1 - d2 / 95 ** 2))
                canvas[y][x] = blend(NAVY, VIOLET, strength)
    size = len(icon)
    left, top = cx - size // 2, cy - size // 2
    for y, row in enumerate(icon):
        for x, (r, g, b, a) in enumerate(row):
            if a:
                canvas[top + y][left + x] = blend(canvas[top + y][left + x], (r, g, b), a)
    # The lime bar and a thin line under it, as in the icon and the window's header.
    for y in range(HEIGHT - 34, HEIGHT - 26):
        for x in range(24, WIDTH - 24):
            canvas[y][x] = LIME
    for y in range(HEIGHT - 6, HEIGHT):
        for x in range(WIDTH):
            canvas[y][x] = LIME
    return canvas


def write_bmp(path, canvas):
    """A bottom-up 24-bit BMP, the form NSIS's pages take."""
    row_size = (WIDTH * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(canvas):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        pixels += line + bytes(row_size - len(line))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + pixels)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    icon = read_rgba_png(sys.argv[1])
    write_bmp(sys.argv[2], draw(icon))


if __name__ == '__main__':
    main()
