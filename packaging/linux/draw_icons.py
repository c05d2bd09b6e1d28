#!/usr/bin/env python3
"""Writes Varnel's icon for the hicolor theme: OUT/<N>x<N>/apps/com.quilmere.varnel.png for each size.

The drawing is the one the Windows program icon is made from (draw_icon.py of the Windows
resources, whose folder is given): the same shapes, rendered and encoded by its own code, so each
PNG here is byte for byte the image of that size in varnel.ico.

usage: draw_icons.py DRAWING_FOLDER OUT
"""
import os
import sys

SIZES = (16, 24, 32, 48, 64, 128, 256)
NAME = "com.quilmere.varnel.png"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.dont_write_bytecode = True  # nothing is written into the source folder
    sys.path.insert(0, sys.argv[1])
    import draw_icon

    for size in SIZES:
        if size not in draw_icon.SIZES:
            sys.exit(f"draw_icon.py draws no {size}x{size} image")
        folder = os.path.join(sys.argv[2], f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, NAME), "wb") as f:
            f.write(draw_icon.png(size, draw_icon.render(size)))


if __name__ == "__main__":
    main()
