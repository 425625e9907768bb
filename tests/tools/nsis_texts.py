#!/usr/bin/env python3
"""Prints the Russian texts of an NSIS installer or uninstaller as it will show them.

Usage: nsis_texts.py <setup.exe or Uninstall.exe> [--all]

Reads the installer's own header (Unicode NSIS 3, LZMA, solid or not): its string table and its
language table, and expands every reference to a language string, so a text comes out as the
page shows it, with NSIS's built-in texts filled in. The version resource's strings (before
the compressed data) are read too. Without --all only the texts that name the product
(ЛУМИКОН) are printed; paths and texts that hold a variable are left out. A line break is
printed as NSIS writes it, $\\r$\\n.
"""

import lzma
import re
import struct
import sys

SIGNATURE = b'\xef\xbe\xad\xdeNullsoftInst'
# Unicode NSIS marks its codes with the characters 1 to 4, each followed by one 16-bit index.
LANG_CODE, SHELL_CODE, VAR_CODE, SKIP_CODE = 1, 2, 3, 4
CYRILLIC = re.compile('[А-Яа-яЁё]')


def decompress_header(data):
    at = data.find(SIGNATURE)
    if at < 4:
        raise ValueError('no NSIS header')
    header_length, = struct.unpack_from('<I', data, at + 16)
    pos = at + 24
    if data[pos] != 0x5D:
        # Not solid: the header is a block of its own, its length (top bit: compressed) first.
        pos += 4
    props, dict_size = data[pos], struct.unpack_from('<I', data, pos + 1)[0]
    lc, lp, pb = props % 9, (props // 9) % 5, props // 45
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
        {'id': lzma.FILTER_LZMA1, 'dict_size': dict_size, 'lc': lc, 'lp': lp, 'pb': pb}])
    out = decoder.decompress(data[pos + 5:], max_length=header_length + 4)
    if data[at + 24] == 0x5D:
        size, = struct.unpack_from('<I', out, 0)
        out = out[4:4 + size]
    return at, out


def decode_index(char):
    code = ord(char)
    return (code & 0x7F) | (((code >> 8) & 0x7F) << 7)


class Header:
    def __init__(self, header):
        self.header = header
        # A 64-bit installer's blocks are a 64-bit offset and a 32-bit count each.
        blocks = [struct.unpack_from('<QI', header, 4 + 12 * i) for i in range(8)]
        self.strings = blocks[3][0]
        langtables_at, langtables = blocks[4]
        # The size of one language table follows the registry key and colour fields.
        self.table_size, = struct.unpack_from('<I', header, 4 + 96 + 4 * 8)
        count = (self.table_size - 10) // 4
        self.tables = []
        for t in range(langtables):
            base = langtables_at + t * self.table_size + 10
            self.tables.append(struct.unpack_from(f'<{count}i', header, base))

    def raw(self, offset):
        start = self.strings + 2 * offset
        end = start
        while self.header[end:end + 2] != b'\0\0':
            end += 2
        return self.header[start:end].decode('utf-16-le')

    def expand(self, text, depth=0):
        """The text with language references filled in; None when it holds a variable or path."""
        out, i = [], 0
        while i < len(text):
            c = ord(text[i])
            if c in (LANG_CODE, SHELL_CODE, VAR_CODE, SKIP_CODE) and i + 1 < len(text):
                index = decode_index(text[i + 1])
                if c == SKIP_CODE:
                    out.append(text[i + 1])
                elif c == LANG_CODE and depth < 8:
                    inner = self.expand(self.raw(self.tables[0][index]), depth + 1)
                    if inner is None:
                        return None
                    out.append(inner)
                else:
                    return None
                i += 2
            else:
                out.append(text[i])
                i += 1
        return ''.join(out)

    def texts(self):
        end = len(self.header)
        block = self.header[self.strings:end]
        found = []
        offset = 0
        for piece in block.decode('utf-16-le', errors='replace').split('\0'):
            found.append(piece)
            offset += len(piece) + 1
        return found


def resource_texts(stub):
    """UTF-16 strings with Cyrillic in the part before the compressed data (version resource)."""
    found = []
    for match in re.finditer(rb'(?:[\x00-\xff][\x04]|[\x20-\x7e]\x00){4,}', stub):
        text = match.group().decode('utf-16-le', errors='ignore')
        if CYRILLIC.search(text):
            found.append(text)
    return found


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    everything = len(sys.argv) == 3 and sys.argv[2] == '--all'
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    at, header = decompress_header(data)
    parsed = Header(header)
    shown = set()
    for text in parsed.texts():
        expanded = parsed.expand(text)
        if expanded and CYRILLIC.search(expanded):
            shown.add(expanded)
    shown.update(resource_texts(data[:at]))
    for text in sorted(shown):
        if everything or 'ЛУМИКОН' in text:
            print(text.replace('\r\n', '$\\r$\\n').replace('\n', '$\\n'))


if __name__ == '__main__':
    main()
