#!/usr/bin/env python3
"""Draws data/share/pixmaps/Quembrit/Quembrit-fallback-icon.png, the icon shown for files whose type
has no icon in the theme: a blank sheet with a folded top-right corner on a transparent ground, 48 x 48
pixels. Run from the repository root; uses nothing but the standard library."""

import struct
import sys
import zlib

SIZE = 48
LEFT, RIGHT, TOP, BOTTOM, FOLD = 8, 39, 3, 44, 10
EDGE = (0x5A, 0x5A, 0x5A, 0xFF)
SHEET = (0xF4, 0xF4, 0xF4, 0xFF)
FOLDED = (0xC8, 0xC8, 0xC8, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y):
    if not (LEFT <= x <= RIGHT and TOP <= y <= BOTTOM):
        return CLEAR
    into_fold = (x - (RIGHT - FOLD)) + (TOP + FOLD - y)
    if into_fold > FOLD:
        return CLEAR
    if x in (LEFT, RIGHT) or y in (TOP, BOTTOM) or into_fold == FOLD:
        return EDGE
    if x >= RIGHT - FOLD and y <= TOP + FOLD and into_fold >= 0:
        return FOLDED
    return SHEET


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "data/share/pixmaps/Quembrit/Quembrit-fallback-icon.png"
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
