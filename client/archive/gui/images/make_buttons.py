#!/usr/bin/env python3
"""Draws the archive player's nine transport button pictures (25 x 25, 24-bit BMP) into this folder.

A light raised face with a dark glyph, so the buttons read on any band colour. Plain Python, no packages:
each pixel is the mean of 4 x 4 samples, which smooths the glyphs' slanted edges.
Run it again after changing a glyph: python3 make_buttons.py
"""
import os
import struct

SIZE = 25
SAMPLES = 4
FACE_TOP = (226, 226, 226)
FACE_BOTTOM = (176, 176, 176)
BORDER = (64, 64, 64)
GLYPH = (24, 24, 24)
TOP, BOTTOM = 7.0, 18.0  # the glyph's height
MIDDLE = (TOP + BOTTOM) / 2


def left(tip, base):
    """A triangle pointing left, its tip at x `tip` and its base at x `base`."""
    return ("tri", ((tip, MIDDLE), (base, TOP), (base, BOTTOM)))


def right(base, tip):
    return ("tri", ((tip, MIDDLE), (base, BOTTOM), (base, TOP)))


def bar(x0, x1):
    return ("rect", (x0, TOP, x1, BOTTOM))


GLYPHS = {
    "ArchRewindBack": [bar(5, 8), left(8, 14), left(14, 20)],  # to the range's begin
    "ArchJumpBack": [left(5, 12.5), left(12.5, 20)],  # five minutes back
    "ArchPlayBack": [left(7, 18)],  # play backwards
    "ArchOneBack": [left(6, 15), bar(16, 19)],  # one frame back
    "ArchPause": [bar(8, 11), bar(14, 17)],
    "ArchOneForward": [bar(6, 9), right(10, 19)],  # one frame forward
    "ArchPlayForward": [right(7, 18)],  # play forwards
    "ArchJumpForward": [right(5, 12.5), right(12.5, 20)],  # five minutes forward
    "ArchRewindForward": [right(5, 11), right(11, 17), bar(17, 20)],  # to the range's end
}


def inside(shape, x, y):
    kind, points = shape
    if kind == "rect":
        x0, y0, x1, y1 = points
        return x0 <= x < x1 and y0 <= y < y1
    # Same side of all three edges.
    signs = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax) >= 0)
    return all(signs) or not any(signs)


def pixel(shapes, px, py):
    if px in (0, SIZE - 1) or py in (0, SIZE - 1):
        return BORDER
    share = py / (SIZE - 1)
    face = tuple(round(t + (b - t) * share) for t, b in zip(FACE_TOP, FACE_BOTTOM))
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            hits += any(inside(shape, x, y) for shape in shapes)
    cover = hits / SAMPLES**2
    return tuple(round(f + (g - f) * cover) for f, g in zip(face, GLYPH))


def write_bmp(path, rows):
    stride = (SIZE * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        data += line + bytes(stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for name, shapes in GLYPHS.items():
        rows = [[pixel(shapes, x, y) for x in range(SIZE)] for y in range(SIZE)]
        write_bmp(os.path.join(folder, name + ".bmp"), rows)


if __name__ == "__main__":
    main()
