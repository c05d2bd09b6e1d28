#!/usr/bin/env python3
"""Draws Varnel's program icon and writes it as an .ico file holding one 32-bit PNG image per size.

The drawing is this file: a rounded tile with a vertical blue gradient, a white memory card with a
clipped corner, and a downward arrow in the tile's blue on the card (an image going onto the card).
Coordinates are in a 0..1 square; every size is rendered from the same shapes with 4x4 supersampling.

usage: draw_icon.py OUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 48, 64, 128, 256)
SAMPLES = 4

TOP = (0x2A, 0x7D, 0xE1)
BOTTOM = (0x12, 0x3E, 0x8C)
CARD = (0xFF, 0xFF, 0xFF)


def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_card(x, y):
    # Portrait card with its top-right corner cut at 45 degrees.
    x0, y0, x1, y1 = 0.27, 0.17, 0.73, 0.83
    if not in_rounded_rect(x, y, x0, y0, x1, y1, 0.04):
        return False
    cut = 0.14
    return (x - (x1 - cut)) <= (y - y0)


def in_arrow(x, y):
    # Shaft and head pointing down, centred on the card.
    if 0.455 <= x <= 0.545 and 0.30 <= y <= 0.56:
        return True
    # Head: triangle with apex at (0.5, 0.72) and base from 0.36 to 0.64 at y = 0.52.
    if 0.52 <= y <= 0.72:
        half = 0.14 * (0.72 - y) / 0.20
        return abs(x - 0.5) <= half
    return False


def in_contacts(x, y):
    # Three small contact pads at the card's lower edge.
    if not 0.70 <= y <= 0.77:
        return False
    return any(a <= x <= a + 0.07 for a in (0.355, 0.465, 0.575))


def colour_at(x, y):
    """RGBA (0..255 floats) of the drawing at one sample point, or None outside the tile."""
    if not in_rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.20):
        return None
    t = (y - 0.03) / 0.94
    tile = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
    if in_card(x, y):
        if in_arrow(x, y) or in_contacts(x, y):
            return tile
        return CARD
    return tile


def render(size):
    rows = []
    n = SAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(d for _, d in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [(s, png(s, render(s))) for s in SIZES]
    with open(sys.argv[1], "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
