#!/usr/bin/env python3
"""Draws the pictures of the TarvexV8 windows (splash, monitor background, tray
icon) into server/ui/pictures/ as PNG files. Run by hand after changing a
drawing; the build takes the files as they are committed."""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "ui", "pictures")

# A 5 x 7 dot font, just the letters the splash spells.
GLYPHS = {
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    " ": ["00000"] * 7,
}


def write_png(name, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(c))) for c in pixel(x, y)))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def text_mask(text, scale, left, top):
    dots = set()
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            dots.add((left + (i * 6 + col) * scale + dx, top + row * scale + dy))
    return dots


def splash():
    w, h = 501, 301
    title = text_mask("TARVEX V8", 5, 182, 96)
    shade = {(x + 3, y + 3) for (x, y) in title}
    cx, cy = 92, 112

    def pixel(x, y):
        t = (x / w + y / h) / 2
        c = mix((18, 38, 74), (20, 122, 128), t)
        # Soft arcs behind the emblem.
        d = math.hypot(x - cx, y - cy)
        if 52 <= d <= 58 or 66 <= d <= 69:
            c = mix(c, (236, 196, 84), 0.85 if d <= 58 else 0.45)
        # The emblem: a broad T inside the ring.
        if (cx - 30 <= x <= cx + 30 and cy - 30 <= y <= cy - 18) or (cx - 6 <= x <= cx + 6 and cy - 18 < y <= cy + 34):
            c = (245, 245, 240)
        if (x, y) in title:
            c = (250, 250, 246)
        elif (x, y) in shade:
            c = mix(c, (0, 0, 0), 0.5)
        # A thin rule above the label strip at the bottom.
        if y == 212 and 182 <= x <= 476:
            c = (236, 196, 84)
        if y >= 245:
            c = mix(c, (8, 20, 40), 0.55)
        return (*c, 255)

    write_png("splash.png", w, h, pixel)


def monitor_background():
    w, h = 476, 385

    def pixel(x, y):
        t = y / h
        c = mix((44, 62, 92), (22, 30, 46), t)
        if (x + y) % 24 < 2:
            c = mix(c, (255, 255, 255), 0.05)
        return (*c, 255)

    write_png("monitor_background.png", w, h, pixel)


def tray_icon():
    n = 64

    def pixel(x, y):
        # A rounded square with the emblem's T.
        r, inset = 12, 2
        qx = min(max(x, inset + r), n - 1 - inset - r)
        qy = min(max(y, inset + r), n - 1 - inset - r)
        if math.hypot(x - qx, y - qy) > r:
            return (0, 0, 0, 0)
        c = mix((18, 38, 74), (20, 122, 128), (x + y) / (2 * n))
        if (12 <= x <= 51 and 12 <= y <= 21) or (27 <= x <= 36 and 21 < y <= 52):
            c = (245, 245, 240)
        return (*c, 255)

    write_png("tray.png", n, n, pixel)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    splash()
    monitor_background()
    tray_icon()
