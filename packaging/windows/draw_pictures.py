#!/usr/bin/env python3
"""Draws the pictures of Varnel's setup and uninstaller pages as 24-bit BMP files, the form NSIS shows:

  OUT/wizard.bmp  164x314, beside the text of the welcome and finish pages: the icon's blue
                  gradient from top to bottom with the icon at 128x128 in its upper part;
  OUT/header.bmp  150x57, at the right of the other pages' white header: the icon at 48x48.

The icon is the program icon's own drawing (draw_icon.py of the Windows resources, whose folder is
given), rendered by its code and laid over the background by its alpha. The same drawing gives the
same bytes.

usage: draw_pictures.py DRAWING_FOLDER OUT
"""
import os
import struct
import sys

WHITE = (0xFF, 0xFF, 0xFF)


def bmp(width, height, pixels):
    """A bottom-up 24-bit BMP of rows of (r, g, b) tuples, top row first."""
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        body += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return head + info + bytes(body)


def picture(width, height, background, icon, size, left, top):
    """Rows of the background (a function of the row) with the icon's SIZE image laid at LEFT, TOP."""
    rows = []
    for y in range(height):
        base = background(y)
        row = [base] * width
        if top <= y < top + size:
            src = icon[y - top]
            for x in range(size):
                r, g, b, a = src[4 * x : 4 * x + 4]
                row[left + x] = tuple(round((c * a + k * (255 - a)) / 255) for c, k in zip((r, g, b), base))
        rows.append(row)
    return rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.dont_write_bytecode = True  # nothing is written into the source folder
    sys.path.insert(0, sys.argv[1])
    import draw_icon

    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def gradient(y, height=314):
        t = y / (height - 1)
        return tuple(round(a + (b - a) * t) for a, b in zip(draw_icon.TOP, draw_icon.BOTTOM))

    wizard = picture(164, 314, gradient, draw_icon.render(128), 128, 18, 40)
    header = picture(150, 57, lambda y: WHITE, draw_icon.render(48), 48, 150 - 48 - 6, 5)
    with open(os.path.join(out, "wizard.bmp"), "wb") as f:
        f.write(bmp(164, 314, wizard))
    with open(os.path.join(out, "header.bmp"), "wb") as f:
        f.write(bmp(150, 57, header))


if __name__ == "__main__":
    main()
