#!/usr/bin/env python3
"""The DOSBox cases' analysis of a capture (dosbox_harness.find_tones) on made-up
captures shaped as DOSBox's are: a change of tone as DOSBox renders it, which must stay
two tones, and the faults a capture could really show, which must not.

    test_tone_analysis.py          every case; exit status 0 when all pass
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as harness  # noqa: E402

RATE = 44100
LEVEL = 5000  # DOSBox's speaker swings between about -5000 and +5000
RAMP = 3.0  # samples a step of the speaker takes
SAMPLES_PER_TICK = [44] * 9 + [45]  # DOSBox's ten milliseconds: 441 samples


def pitch_spacings(hz, periods, phase=0):
    """Spacings, in samples, of a tone of `hz` as DOSBox's capture places its edges: each
    at its moment within its emulated millisecond, that millisecond 44 or 45 samples long.
    `phase` says which of the ten milliseconds the tone begins in."""
    moments = [i / hz for i in range(periods + 1)]
    tick_starts = [0]
    while len(tick_starts) < int(moments[-1] * 1000) + 2:
        tick_starts.append(tick_starts[-1] + SAMPLES_PER_TICK[(phase + len(tick_starts)) % 10])
    places = []
    for moment in moments:
        tick = int(moment * 1000)
        within = moment * 1000 - tick
        places.append(tick_starts[tick] + within * (tick_starts[tick + 1] - tick_starts[tick]))
    return [b - a for a, b in zip(places, places[1:])]


def capture(spacings, start=1000.0, tail=1000):
    """Samples of a square wave rising at `start` and after each spacing, high for the first
    half of each, low before and after, each step a ramp of three samples (as DOSBox's
    speaker slews), so that a crossing interpolated between two samples is the step's
    moment."""
    rises = [start]
    for spacing in spacings:
        rises.append(rises[-1] + spacing)
    samples = [-LEVEL] * (int(rises[-1]) + tail)

    def step(moment, by):
        for k in range(int(moment) - 2, int(moment) + 3):
            samples[k] += by * min(max((k - moment + RAMP / 2) / RAMP, 0.0), 1.0)

    for rise, spacing in zip(rises, spacings):
        step(rise, 2 * LEVEL)
        step(rise + spacing / 2, -2 * LEVEL)
    return [round(s) for s in samples]


# The change from 440 Hz to 1000 Hz as a software-build run captured it on a busy machine:
# the cycle cut short where the new count came (45.16 samples from the last 440 Hz rise),
# the new tone's first period a sample short (42.83), and the first 45-sample millisecond
# 8 periods later.
CHANGE_440_1000 = pitch_spacings(440, 88) + [45.16, 42.83] + pitch_spacings(1000, 228, 1)

CASES = {
    "a tone that follows another, its first spacings across the change, stays one tone":
        (CHANGE_440_1000, [(440.0, 0.2), (1000.0, 0.23)]),
    "one tone, 44 and 45 samples a millisecond, is one tone of its pitch":
        (pitch_spacings(1000, 230), [(1000.0, 0.23)]),
    "a pitch 0.6 % high is measured so":
        (pitch_spacings(1006, 230), [(1006.0, 0.229)]),
    "ten samples dropped inside a tone split it":
        (pitch_spacings(1000, 100) + [44.1 - 10] + pitch_spacings(1000, 130), [
            (1000.0, 0.1), (1000.0, 0.13)]),
    "a repeated stretch of a millisecond inside a tone splits it":
        (pitch_spacings(1000, 100) + [44.1 + 44] + pitch_spacings(1000, 130), [
            (1000.0, 0.1), (1000.0, 0.13)]),
    "half a period's phase jump inside a tone splits it":
        (pitch_spacings(1000, 100) + [44.1 * 1.5] + pitch_spacings(1000, 130), [
            (1000.0, 0.1), (1000.0, 0.13)]),
    # Eight 44-sample milliseconds: so short a tone's pitch is the capture's, not the PIT's.
    "a tone cut to 8 periods is still heard, 7 are not":
        (pitch_spacings(1000, 8) + [4410] + pitch_spacings(1000, 7), [(RATE / 44, 0.008)]),
}

PITCH_TOLERANCE = 0.001  # as the DOSBox cases check a tone's pitch
LENGTH_TOLERANCE_S = 0.002  # two periods of 1000 Hz: a tone's first or last period may go


def check(name, spacings, expected):
    tones = harness.find_tones(capture(spacings), RATE)
    wrong = len(tones) != len(expected) or any(
        abs(tone.frequency_hz - hz) > hz * PITCH_TOLERANCE
        or abs(tone.duration_s - seconds) > LENGTH_TOLERANCE_S
        for tone, (hz, seconds) in zip(tones, expected))
    print(f"{'FAIL' if wrong else 'PASS'} {name}: heard {tones}")
    return not wrong


def main():
    results = [check(name, *case) for name, case in CASES.items()]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
