#!/usr/bin/python3
"""Draws the menu-bar item's icon: a 44 x 44 black outline mark (a ring around a T) whose alpha is
only 0 or 255, so the tray can tint it like a template picture.

    tray_icon.py OUT.png
"""

import math
import struct
import sys
import zlib

SIDE = 44


def mark():
    opaque = set()
    centre = (SIDE - 1) / 2
    for y in range(SIDE):
        for x in range(SIDE):
            if 19 <= math.hypot(x - centre, y - centre) < 21:
                opaque.add((x, y))
    for y in (13, 14):
        for x in range(13, 31):
            opaque.add((x, y))
    for y in range(15, 31):
        opaque.update({(21, y), (22, y)})
    return opaque


def png(opaque):
    rows = b"".join(
        b"\0" + b"".join(b"\0\0\0\xff" if (x, y) in opaque else b"\0\0\0\0" for x in range(SIDE))
        for y in range(SIDE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def main():
    with open(sys.argv[1], "wb") as out:
        out.write(png(mark()))


if __name__ == "__main__":
    main()
