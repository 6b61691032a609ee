#!/usr/bin/env python3
"""The recording's reader on recordings made here as QEMU makes them: tones
back to back with the silences left out, each wave starting high, a tone
too high to draw as a flat stretch at the middle level."""

import os
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording  # noqa: E402

RATE_HZ = 44100
HIGH, LOW = 24831, -24320  # the levels QEMU's speaker reaches in its WAV


def square(pitch_hz, length_s):
    if pitch_hz == 0:
        return [0] * round(length_s * RATE_HZ)
    return [HIGH if (n * pitch_hz / RATE_HZ) % 1 < 0.5 else LOW
            for n in range(round(length_s * RATE_HZ))]


def write_stereo(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE_HZ)
        out.writeframes(b"".join(s.to_bytes(2, "little", signed=True) * 2 for s in samples))


class ToneReading(unittest.TestCase):
    def read(self, tones):
        samples = [s for pitch, length in tones for s in square(pitch, length)]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "speaker.wav")
            write_stereo(path, samples)
            return recording.tones(path)

    def assert_tones(self, tones):
        """Pitches within 0.1 %; a boundary within two half-periods of the tone
        after it (where a cut half-period happens to match the tone before)."""
        found = self.read(tones)
        self.assertEqual(len(found), len(tones), found)
        boundary_error_s = [0.0]
        for pitch, _ in tones[1:]:
            boundary_error_s.append(1 / pitch if pitch else 0.0)
        boundary_error_s.append(0.0)
        for n, ((pitch, length), tone) in enumerate(zip(tones, found)):
            self.assertAlmostEqual(tone.pitch_hz, pitch, delta=pitch * 0.001, msg=found)
            tolerance_s = 0.0002 + boundary_error_s[n] + boundary_error_s[n + 1]
            self.assertAlmostEqual(tone.length_s, length, delta=tolerance_s, msg=found)

    def test_back_to_back_tones_keep_their_lengths(self):
        self.assert_tones([(440.13, 0.3), (1000.15, 0.6), (700.22, 0.25)])

    def test_a_tone_ending_anywhere_in_its_period(self):
        for tenth in range(10):
            with self.subTest(phase=tenth / 10):
                cut_s = 0.25 + tenth / 10 / 600.19
                self.assert_tones([(600.19, cut_s), (900.51, 0.26), (600.19, 0.1)])

    def test_low_tones_between_markers(self):
        self.assert_tones([(18.21, 0.4), (500.0, 0.1), (21.0, 0.4), (2001.87, 0.1)])

    def test_a_tone_too_high_to_draw_is_a_flat_stretch(self):
        self.assert_tones([(2001.87, 0.1), (0, 0.4), (500.0, 0.1), (0, 0.4)])

    def test_silence_is_no_tone(self):
        self.assertEqual(self.read([]), [])


if __name__ == "__main__":
    unittest.main()
