"""What QEMU recorded of the guest's PC speaker, as a list of tones.

QEMU writes samples only while the speaker sounds, so a recording is the
tones played back to back with the silences between them left out. Tones are
told apart by pitch: a run of half-periods of one length is one tone.

QEMU draws the speaker's square wave at 32 kHz and leaves counts below 75
(above 15.9 kHz) out as flat samples at the middle level: such a tone is
kept as a tone with no pitch, its length exact."""

import os
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from harness import samples as samples_of  # noqa: E402


@dataclass
class Tone:
    pitch_hz: float  # 0: a tone too high for QEMU to draw
    length_s: float


MIDDLE_LEVEL = 4096  # samples nearer 0 than this are neither half of a wave
MIN_FLAT_SAMPLES = 44  # a wave's edge passes the middle in a sample or two


def crossings(samples):
    """The moments, in fractional samples, where the square wave changes sign,
    and whether each one falls."""
    edges = samples_of.wave_edges(samples, MIDDLE_LEVEL)
    return [moment for moment, _ in edges], [not rising for _, rising in edges]


def same_pitch(half_period, reference):
    return abs(half_period - reference) <= 0.12 * reference + 0.6


def waves_and_flats(samples):
    """The stretches of wave and of middle-level flat samples, in order:
    (is_flat, first sample, end sample)."""
    stretches = []
    start = 0
    i = 0
    while i < len(samples):
        if abs(samples[i]) >= MIDDLE_LEVEL:
            i += 1
            continue
        end = i
        while end < len(samples) and abs(samples[end]) < MIDDLE_LEVEL:
            end += 1
        if end - i >= MIN_FLAT_SAMPLES:
            if i > start:
                stretches.append((False, start, i))
            stretches.append((True, i, end))
            start = end
        i = end
    if start < len(samples):
        stretches.append((False, start, len(samples)))
    return stretches


def tone_start(moments, falling, run, half_period, previous_end):
    """Where a tone began: one half-period before its first falling edge. A
    run may begin with a crossing of the tone before it (a cut half-period
    of the right length), so the edge is the first falling one that leaves
    room for a whole high half after the previous tone's last crossing."""
    first, last = run
    for k in range(first, last + 1):
        if falling[k] and moments[k] - half_period >= previous_end - 0.5:
            return moments[k] - half_period
    return previous_end


def wave_tones(samples, rate_hz):
    """The tones of a stretch of wave: pitch from the mean half-period of
    each run. QEMU starts every tone's wave afresh, high first, so a tone
    began one half-period before its first falling edge. Where a tone cut
    short leaves a half-period that passes for one of its own, the boundary
    comes out up to two half-periods of the next tone late."""
    moments, falling = crossings(samples)
    runs = []  # [first crossing, last crossing] of each run of equal half-periods
    for i in range(1, len(moments)):
        half_period = moments[i] - moments[i - 1]
        if runs and runs[-1][1] == i - 1:
            first, last = runs[-1]
            reference = (moments[last] - moments[first]) / (last - first) if last > first else None
            if reference is None or same_pitch(half_period, reference):
                runs[-1][1] = i
                continue
        runs.append([i - 1, i])
    # A tone cut mid-period leaves one odd half-period between two runs.
    runs = [run for run in runs if run[1] - run[0] >= 3]
    half_periods = [(moments[last] - moments[first]) / (last - first) for first, last in runs]
    starts = [0.0]
    for n in range(1, len(runs)):
        starts.append(tone_start(moments, falling, runs[n], half_periods[n], moments[runs[n - 1][1]]))
    ends = starts[1:] + [len(samples)]
    return [Tone(rate_hz / (2 * half_period), (end - start) / rate_hz)
            for half_period, start, end in zip(half_periods, starts, ends)]


def tones(path):
    """The tones of a recording, in order."""
    samples, rate_hz = samples_of.read_wav(path)
    found = []
    for is_flat, start, end in waves_and_flats(samples):
        if is_flat:
            found.append(Tone(0.0, (end - start) / rate_hz))
        else:
            found += wave_tones(samples[start:end], rate_hz)
    return found


if __name__ == "__main__":
    import sys

    for tone in tones(sys.argv[1]):
        pitch = f"{tone.pitch_hz:9.2f} Hz" if tone.pitch_hz else "above 15.9 kHz (no wave drawn)"
        print(f"  {pitch}  {tone.length_s * 1000:9.1f} ms")
