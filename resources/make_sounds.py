#!/usr/bin/env python3
"""Writes the window's three sound cues as short 16-bit mono WAV files.

gogo.wav: two rising beeps (a run starts); success.wav: a rising major
chord arpeggio (a run ended well); error.wav: two low falling buzzes (a run
ended any other way). The tones are computed here; the output is the same
bytes on every run.

Usage: make_sounds.py OUTPUT_FOLDER
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 22050
VOLUME = 0.45


def tone(freq, seconds, shape="sine"):
    """One note with a 10 ms fade in and out, as a list of samples in [-1, 1]."""
    count = int(RATE * seconds)
    fade = int(RATE * 0.01)
    samples = []
    for i in range(count):
        phase = 2 * math.pi * freq * i / RATE
        value = math.sin(phase)
        if shape == "square":
            # A softened square wave: the sine's odd harmonics up to the 7th.
            value = sum(math.sin(k * phase) / k for k in (1, 3, 5, 7)) * 0.8
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        samples.append(value * envelope)
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


SOUNDS = {
    "gogo": tone(660, 0.12) + silence(0.05) + tone(990, 0.18),
    "success": tone(523.25, 0.12) + tone(659.25, 0.12) + tone(783.99, 0.12) + tone(1046.5, 0.25),
    "error": tone(220, 0.2, "square") + silence(0.06) + tone(165, 0.3, "square"),
}


def write(path, samples):
    frames = b"".join(struct.pack("<h", int(round(s * VOLUME * 32767))) for s in samples)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_sounds.py OUTPUT_FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, samples in SOUNDS.items():
        write(folder / f"{name}.wav", samples)


if __name__ == "__main__":
    main()
