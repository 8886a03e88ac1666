#!/usr/bin/env python3
"""Draws the application icon (a camera lens on a rounded tile) and writes
it as the Linux PNG icon and as the Windows .ico (one 256 x 256 image stored
as PNG). Standard library only; the output is the same on every run."""
import math
import struct
import zlib

N = 256


def pixel(x, y):
    cx = cy = N / 2 - 0.5
    # rounded tile
    r = 48
    dx = max(abs(x - cx) - (N / 2 - r), 0)
    dy = max(abs(y - cy) - (N / 2 - r), 0)
    d_tile = math.hypot(dx, dy) - r
    a = min(max(0.5 - d_tile, 0.0), 1.0)
    if a == 0:
        return (0, 0, 0, 0)
    d = math.hypot(x - cx, y - cy + 6)
    col = (0x1F, 0x6F, 0xD8)
    if d < 78:
        col = (0xF2, 0xF4, 0xF7)
    if d < 58:
        col = (0x22, 0x2A, 0x36)
    if d < 30:
        col = (0x3C, 0x8C, 0xF0)
    if math.hypot(x - (cx - 12), y - (cy - 18)) < 9:
        col = (0xFF, 0xFF, 0xFF)
    return col + (int(round(a * 255)),)


def png():
    rows = bytearray()
    for y in range(N):
        rows.append(0)
        for x in range(N):
            rows += bytes(pixel(x, y))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def ico(data):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(data), 6 + 16)
    return header + entry + data


if __name__ == "__main__":
    image = png()
    with open("resources/linux/vistrelfwupdate.png", "wb") as f:
        f.write(image)
    with open("resources/windows/VistrelFWUpdate.ico", "wb") as f:
        f.write(ico(image))
