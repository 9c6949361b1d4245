#!/usr/bin/env python3
"""Draws the program's icon: an arrow coming down into a tray on a rounded
blue square. Writes vaskpatcher-N.png for the sizes below and
vaskpatcher.ico holding all of them (PNG entries, which Windows reads from
Vista on). Pure Python, so that the icon can be made again anywhere:

    packaging/icon/make_icon.py [OUT_DIR]
"""
import math
import pathlib
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4


def inside(x, y):
    """The colour (r, g, b, a) of point (x, y) in a 1 x 1 square, or None."""
    # Rounded square background.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    top = (47, 111, 222)
    bottom = (22, 58, 140)
    t = y
    background = tuple(int(top[i] * (1 - t) + bottom[i] * t) for i in range(3)) + (255,)
    white = (255, 255, 255, 255)
    # The arrow: a shaft and a head pointing down.
    if 0.43 <= x <= 0.57 and 0.16 <= y <= 0.50:
        return white
    if 0.46 <= y <= 0.68 and abs(x - 0.5) <= (0.68 - y) * 1.05:
        return white
    # The tray: a U below the arrow.
    if 0.70 <= y <= 0.80 and 0.20 <= x <= 0.80:
        return white
    if 0.56 <= y <= 0.80 and (0.20 <= x <= 0.30 or 0.70 <= x <= 0.80):
        return white
    return background


def render(size):
    rows = []
    n = size * SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    colour = inside((px * SUPERSAMPLE + sx + 0.5) / n,
                                    (py * SUPERSAMPLE + sy + 0.5) / n)
                    if colour is None:
                        continue
                    a = colour[3]
                    for i in range(3):
                        acc[i] += colour[i] * a
                    acc[3] += a
            samples = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] / samples
            if acc[3] == 0:
                row += bytes((0, 0, 0, 0))
            else:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
                row.append(int(round(alpha)))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    data = b""
    for size, image in images:
        dimension = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(image),
                                 offset + len(data))
        data += image
    return header + directory + data


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent)
    out.mkdir(parents=True, exist_ok=True)
    images = []
    for size in SIZES:
        image = png(size, render(size))
        (out / ("vaskpatcher-%d.png" % size)).write_bytes(image)
        images.append((size, image))
    (out / "vaskpatcher.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
