#!/usr/bin/env python3
"""Draws the program's icon, assets/vorn.svg: a rounded tile with a waveform of bars.

The output is committed; run this again after changing the drawing.
Usage: draw-icon.py [OUTPUT]
"""
import math
import os
import sys

SIZE = 256
BARS = 15


def bar_heights():
    # An envelope with a bit of ripple: reads as sound at any size.
    heights = []
    for i in range(BARS):
        x = (i + 0.5) / BARS
        envelope = math.sin(math.pi * x) ** 0.8
        ripple = 0.65 + 0.35 * abs(math.sin(11.0 * x + 0.6))
        heights.append(max(0.12, envelope * ripple))
    return heights


def svg():
    margin, radius = 12, 48
    inner = SIZE - 2 * margin
    pitch = inner * 0.8 / BARS
    width = pitch * 0.62
    left = margin + inner * 0.1
    middle = SIZE / 2
    lines = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % ((SIZE,) * 4),
        '<defs><linearGradient id="bars" x1="0" y1="0" x2="1" y2="1">'
        '<stop offset="0" stop-color="#7de2d1"/><stop offset="1" stop-color="#6b7cff"/>'
        '</linearGradient></defs>',
        '<rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="#1b1b22"/>' % (margin, margin, inner, inner, radius),
    ]
    for i, h in enumerate(bar_heights()):
        half = h * inner * 0.34
        x = left + i * pitch + (pitch - width) / 2
        lines.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" rx="%.1f" fill="url(#bars)"/>'
                     % (x, middle - half, width, 2 * half, width / 2))
    lines.append('</svg>')
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "vorn.svg")
    with open(out, "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
