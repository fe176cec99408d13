#!/usr/bin/env python3
"""Makes the demo catalogue's samples: tones of known tempo and key, as WAV and MP3.

Everything is synthesised here; the MP3s are encoded from the WAVs with lame (which
scripts/setup installs). Files already made are kept.
Usage: make_samples.py FOLDER
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import wave

RATE = 44100


def note(name):
    """Frequency of a note name like "C4" or "A#2" (A4 = 440 Hz)."""
    names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
    semitone = names.index(name[:-1]) + 12 * (int(name[-1]) + 1)
    return 440.0 * 2 ** ((semitone - 69) / 12)


def pluck(freq, t, decay):
    """A decaying tone with a few harmonics, 5 ms fade-in so no note clicks."""
    if t < 0:
        return 0.0
    tone = sum(math.sin(2 * math.pi * freq * k * t) / k for k in (1, 2, 3))
    return tone * math.exp(-decay * t) * min(1.0, t / 0.005)


def arp_loop(t):
    # 120 BPM: eighth notes of C major, and a click on every beat.
    beat = 60 / 120
    step = beat / 2
    notes = ["C4", "E4", "G4", "C5"]
    index = int(t / step)
    value = 0.5 * pluck(note(notes[index % 4]), t - index * step, 9)
    since_beat = t - int(t / beat) * beat
    value += 0.4 * math.sin(2 * math.pi * 2000 * since_beat) * math.exp(-400 * since_beat)
    return value


def bass_loop(t):
    # 90 BPM: quarter notes walking round A minor.
    beat = 60 / 90
    notes = ["A2", "A2", "C3", "E3", "A2", "G2", "E2", "G2"]
    index = int(t / beat)
    return 0.6 * pluck(note(notes[index % len(notes)]), t - index * beat, 3)


def chord(t):
    return 0.3 * sum(pluck(note(n), t, 2.5) for n in ("C4", "E4", "G4"))


# id, name, file stem, seconds, voice, tempo ("" for a one-shot), key, kind
SAMPLES = [
    ("demo-arp-c-120", "Arpeggio loop in C major, 120 BPM", "arp-loop-c-120", 8 * 60 / 120, arp_loop, "120", "C", "loop"),
    ("demo-bass-am-90", "Bass loop in A minor, 90 BPM", "bass-loop-am-90", 8 * 60 / 90, bass_loop, "90", "Am", "loop"),
    ("demo-chord-c", "Chord one-shot in C major", "chord-oneshot-c", 1.5, chord, "", "C", "one-shot"),
]


def write_wav(path, seconds, voice):
    frames = bytearray()
    for n in range(int(round(seconds * RATE))):
        value = max(-1.0, min(1.0, voice(n / RATE)))
        sample = int(value * 32767 * 0.8)
        frames += struct.pack("<hh", sample, sample)
    with wave.open(path + ".part", "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))
    os.replace(path + ".part", path)


def write_mp3(wav_path, mp3_path):
    subprocess.run(["lame", "--quiet", "-b", "192", wav_path, mp3_path + ".part"], check=True)
    os.replace(mp3_path + ".part", mp3_path)


def catalogue(folder):
    """The samples as the page lists them: one entry per file that exists."""
    entries = []
    for sample_id, name, stem, _, _, bpm, key, kind in SAMPLES:
        for ext in ("wav", "mp3"):
            if os.path.exists(os.path.join(folder, stem + "." + ext)):
                entries.append({"id": sample_id + "-" + ext, "name": name, "file": stem + "." + ext,
                                "format": ext.upper(), "bpm": bpm, "key": key, "kind": kind})
    return entries


def make(folder):
    os.makedirs(folder, exist_ok=True)
    lame = shutil.which("lame")
    if lame is None:
        print("lame is missing (scripts/setup installs it): the demo offers WAVs only", file=sys.stderr)
    for _, _, stem, seconds, voice, _, _, _ in SAMPLES:
        wav_path = os.path.join(folder, stem + ".wav")
        mp3_path = os.path.join(folder, stem + ".mp3")
        if not os.path.exists(wav_path):
            write_wav(wav_path, seconds, voice)
        if lame is not None and not os.path.exists(mp3_path):
            write_mp3(wav_path, mp3_path)


if __name__ == "__main__":
    make(sys.argv[1])
