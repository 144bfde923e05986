#!/usr/bin/env python3
"""Draws data/share/pixmaps/quembrit/zub-thumbnail-frame.png, the frame that file-chooser previews
put around opaque thumbnails: a thin outline 3 pixels in on the left and top, and the outline plus a
soft drop shadow in the 6 pixels on the right and bottom. Only the borders are used; the middle
stays transparent. Run from the repository root; uses nothing but the standard library."""

import struct
import sys
import zlib

SIZE = 24
LEFT, TOP, RIGHT, BOTTOM = 3, 3, 6, 6
OUTLINE = (0x6e, 0x6e, 0x6e, 0xff)
MAT = (0xfc, 0xfc, 0xfc, 0xff)
SHADOW_ALPHA = [0x70, 0x50, 0x30, 0x18, 0x08]


def pixel(x, y):
    inner_right = SIZE - RIGHT  # first column right of the picture
    inner_bottom = SIZE - BOTTOM
    # The outline hugs the picture; a white mat lies between it and the outer edge on the left/top.
    in_box_x = LEFT - 1 <= x <= inner_right
    in_box_y = TOP - 1 <= y <= inner_bottom
    if in_box_x and in_box_y:
        if x in (LEFT - 1, inner_right) or y in (TOP - 1, inner_bottom):
            return OUTLINE
        if x < LEFT or y < TOP or x >= inner_right or y >= inner_bottom:
            return MAT
        return (0, 0, 0, 0)
    if x < LEFT - 1 or y < TOP - 1:
        return MAT if (x >= LEFT - 3 and y >= TOP - 3) else (0, 0, 0, 0)
    # Shadow below and to the right, offset by two pixels so that it reads as falling away.
    dx = x - inner_right
    dy = y - inner_bottom
    if (dx > 0 and y < TOP + 1) or (dy > 0 and x < LEFT + 1):
        return (0, 0, 0, 0)
    d = max(dx, dy)
    if 1 <= d <= len(SHADOW_ALPHA):
        return (0, 0, 0, SHADOW_ALPHA[d - 1])
    return (0, 0, 0, 0)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "data/share/pixmaps/quembrit/zub-thumbnail-frame.png"
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
