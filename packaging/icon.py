#!/usr/bin/env python3
"""Draws the bundle's icon, icon.png (256 x 256, RGBA): a dark disc with a moving-head beam in
warm white falling onto a stage line. Standard library only; run it to remake the file."""
import math
import struct
import zlib

SIZE = 256


def pixel(x, y):
    cx, cy, r = SIZE / 2, SIZE / 2, SIZE / 2 - 4
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    if d > r + 0.5:
        return (0, 0, 0, 0)
    alpha = int(255 * max(0.0, min(1.0, r + 0.5 - d)))
    color = (24, 28, 44)
    # The beam: a cone from the fixture at the top towards the stage.
    top_x, top_y = cx, 58
    if y > top_y and y < 196:
        half = 8 + (y - top_y) * 0.42
        if abs(x + 0.5 - top_x) < half:
            fade = 1 - (y - top_y) / 200
            color = tuple(int(c + (t - c) * fade * 0.85) for c, t in zip(color, (255, 214, 120)))
    # The fixture head and the stage line.
    if math.hypot(x + 0.5 - top_x, y + 0.5 - 50) < 16:
        color = (236, 240, 250)
    if 196 <= y < 204 and 48 <= x < SIZE - 48:
        color = (255, 170, 60)
    return color + (alpha,)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    import os
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png"), "wb") as f:
        f.write(png(SIZE, SIZE, rows))
