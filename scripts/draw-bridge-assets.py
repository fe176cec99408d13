#!/usr/bin/env python3
"""Draws the Bridge editor's pictures and its resize icon into bridge/assets.

The outputs are committed; run this again after changing a drawing:
    python3 scripts/draw-bridge-assets.py
Only the standard library is used (PNG is written with zlib), so the pictures come
out the same on every machine.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "bridge", "assets")

PURPLE = (0x84, 0x65, 0xFF)
LILAC = (0xA2, 0x8B, 0xFF)
YELLOW = (0xED, 0xFF, 0x1E)
WHITE = (0xFF, 0xFF, 0xFF)
PANEL = (0x26, 0x26, 0x26)
ROW = (0x33, 0x33, 0x33)

# 5 x 7 capitals for the wordmark and the captions.
GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
}


class Canvas:
    """RGBA pixels, drawn at `ss` times the size and averaged down for smooth edges."""

    def __init__(self, width, height, ss=3):
        self.width, self.height, self.ss = width, height, ss
        self.w, self.h = width * ss, height * ss
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.w * self.h)]

    def put(self, x, y, colour, alpha=1.0):
        if 0 <= x < self.w and 0 <= y < self.h:
            p = self.px[y * self.w + x]
            a = alpha
            inv = 1.0 - a
            out_a = a + p[3] * inv
            for i in range(3):
                p[i] = (colour[i] * a + p[i] * p[3] * inv) / out_a if out_a > 0 else 0.0
            p[3] = out_a

    def fill(self, inside, colour_at, bounds):
        """Paints every sample point whose centre `inside(x, y)` says, in picture units."""
        x0, y0, x1, y1 = bounds
        s = self.ss
        for yy in range(max(0, int(y0 * s)), min(self.h, int(math.ceil(y1 * s)))):
            y = (yy + 0.5) / s
            for xx in range(max(0, int(x0 * s)), min(self.w, int(math.ceil(x1 * s)))):
                x = (xx + 0.5) / s
                if inside(x, y):
                    self.put(xx, yy, colour_at(x, y))

    def rounded_rect(self, x, y, w, h, r, colour):
        def inside(px, py):
            cx = min(max(px, x + r), x + w - r)
            cy = min(max(py, y + r), y + h - r)
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
        colour_at = colour if callable(colour) else (lambda _x, _y: colour)
        self.fill(inside, colour_at, (x, y, x + w, y + h))

    def text(self, x, y, word, scale, colour):
        for n, ch in enumerate(word):
            for row, bits in enumerate(GLYPHS[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rounded_rect(x + (n * 6 + col) * scale, y + row * scale, scale, scale, scale * 0.2, colour)

    def line(self, xa, ya, xb, yb, thickness, colour):
        dx, dy = xb - xa, yb - ya
        length2 = dx * dx + dy * dy
        half = thickness / 2.0

        def inside(px, py):
            t = max(0.0, min(1.0, ((px - xa) * dx + (py - ya) * dy) / length2))
            return (px - xa - t * dx) ** 2 + (py - ya - t * dy) ** 2 <= half * half
        colour_at = colour if callable(colour) else (lambda _x, _y: colour)
        self.fill(inside, colour_at, (min(xa, xb) - half, min(ya, yb) - half, max(xa, xb) + half, max(ya, yb) + half))

    def png(self):
        s = self.ss
        rows = []
        for y in range(self.height):
            row = bytearray([0])
            for x in range(self.width):
                acc = [0.0, 0.0, 0.0, 0.0]
                for yy in range(y * s, y * s + s):
                    for xx in range(x * s, x * s + s):
                        p = self.px[yy * self.w + xx]
                        for i in range(3):
                            acc[i] += p[i] * p[3]
                        acc[3] += p[3]
                a = acc[3] / (s * s)
                rgb = [int(round(acc[i] / acc[3])) if acc[3] > 0 else 0 for i in range(3)]
                row += bytes(rgb + [int(round(a * 255))])
            rows.append(bytes(row))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def gradient(x0, x1):
    def at(x, _y):
        t = max(0.0, min(1.0, (x - x0) / (x1 - x0)))
        return tuple(LILAC[i] + (YELLOW[i] - LILAC[i]) * t for i in range(3))
    return at


def draw_logo():
    """133 x 40: a mark of two bars joined by an arc, and the word VORN."""
    c = Canvas(133, 40)
    c.rounded_rect(2, 4, 32, 32, 8, PURPLE)

    # The arc: a half ring across the mark, its two piers below.
    def ring(px, py):
        d = math.hypot(px - 18, py - 26)
        return 7.5 <= d <= 10.5 and py <= 26
    c.fill(ring, lambda _x, _y: WHITE, (6, 14, 30, 27))
    c.rounded_rect(7.5, 24, 3, 8, 1, WHITE)
    c.rounded_rect(25.5, 24, 3, 8, 1, WHITE)

    c.text(42, 8, "VORN", 3.4, WHITE)
    return c.png()


def draw_tutorial():
    """564 x 276: the desktop program's list of sounds sending one to a host's track."""
    c = Canvas(564, 276, ss=2)

    # The program's window, its caption and a list of sounds, one of them chosen.
    c.rounded_rect(16, 28, 220, 220, 14, PANEL)
    c.text(36, 44, "APP", 3, WHITE)
    for n in range(5):
        y = 88 + n * 30
        colour = PURPLE if n == 1 else ROW
        c.rounded_rect(32, y, 188, 22, 6, colour)
        c.rounded_rect(40, y + 7, 8, 8, 4, WHITE if n == 1 else (0x55, 0x55, 0x55))
        c.rounded_rect(56, y + 8, 90 - n * 9, 6, 3, WHITE if n == 1 else (0x55, 0x55, 0x55))

    # The host's window with three tracks; the middle one plays the sound.
    c.rounded_rect(328, 28, 220, 220, 14, PANEL)
    c.text(348, 44, "DAW", 3, WHITE)
    for n in range(3):
        y = 92 + n * 46
        c.rounded_rect(344, y, 188, 34, 6, ROW)
        if n == 1:
            c.rounded_rect(352, y + 9, 172, 16, 5, gradient(352, 524))

    # The way between them: a line with an arrow head, from lilac to yellow.
    colour = gradient(246, 318)
    c.line(246, 138, 312, 138, 6, colour)
    c.line(298, 124, 314, 138, 6, colour)
    c.line(298, 152, 314, 138, 6, colour)
    return c.png()


RESIZE_SVG = ('<svg width="24" height="24" viewBox="0 0 24 24" fill="none" xmlns="http://www.w3.org/2000/svg">'
              '<path d="M9 20L20 9" stroke="white" stroke-linecap="round"/>'
              '<path d="M15 20L20 15" stroke="white" stroke-linecap="round"/></svg>\n')


def main():
    os.makedirs(OUT, exist_ok=True)
    outputs = {"logo.png": draw_logo(), "tutorial.png": draw_tutorial(), "resize.svg": RESIZE_SVG.encode()}
    for name, data in outputs.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
