#!/usr/bin/env python3
"""Serves the demo catalogue on 127.0.0.1 and makes its few samples first.

Usage: serve.py [PORT]   (0 or nothing picks a free port; the address is printed)
"""
import functools
import http.server
import math
import os
import struct
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "catalogue")
SAMPLES = os.path.join(ROOT, "samples")
RATE = 44100


def write_wav(name, seconds, voice):
    path = os.path.join(SAMPLES, name)
    if os.path.exists(path):
        return
    frames = bytearray()
    for n in range(int(seconds * RATE)):
        t = n / RATE
        value = max(-1.0, min(1.0, voice(t)))
        sample = int(value * 32767 * 0.5)
        frames += struct.pack("<hh", sample, sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def tone(freq, t):
    return math.sin(2 * math.pi * freq * t)


def make_samples():
    os.makedirs(SAMPLES, exist_ok=True)
    beat = 60 / 120
    write_wav("sine-a-120.wav", 8 * beat,
              lambda t: 0.8 * tone(220, t) * min(1, t * 20))
    beat = 60 / 90
    write_wav("pulse-c-90.wav", 8 * beat,
              lambda t: tone(261.63, t) * math.exp(-6 * (t % beat)))
    beat = 60 / 100
    write_wav("chord-em-100.wav", 8 * beat,
              lambda t: (tone(164.81, t) + tone(196.0, t) + tone(246.94, t)) / 3)


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    make_samples()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=ROOT)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        print("http://127.0.0.1:%d/index.html" % server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
