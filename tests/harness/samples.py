"""Recorded sound as the drivers read it: signed 16-bit samples from a raw file (SDL's disk
driver) or a WAV file (QEMU's and DOSBox's captures), the square wave's edges in them, and
the pitch those edges give."""

import array
import sys
import wave


def from_raw(data):
    """Signed 16-bit little-endian mono samples from bytes; a trailing odd byte (a read cut
    mid-sample) left out."""
    samples = array.array("h")
    samples.frombytes(bytes(data[:len(data) - len(data) % 2]))
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def read_raw(path):
    """A raw recording of signed 16-bit little-endian mono samples."""
    with open(path, "rb") as source:
        return from_raw(source.read())


def read_wav(path):
    """A 16-bit WAV file's first channel, and its sample rate."""
    with wave.open(path, "rb") as recording:
        channels, width = recording.getnchannels(), recording.getsampwidth()
        rate_hz = recording.getframerate()
        frames = recording.readframes(recording.getnframes())
    if width != 2:
        raise ValueError("%s has %d-byte samples, not 2" % (path, width))
    samples = array.array("h", frames)
    if sys.byteorder != "little":
        samples.byteswap()
    return samples[0::channels], rate_hz


def wave_edges(samples, loud, first=0, end=None):
    """The square wave's edges within [first, end): (moment in samples, interpolated through
    0; rising or not). An edge counts once the wave has crossed from one half to the other,
    beyond +-loud, so a step from silence, a slewed step's ripple or a flat stretch at the
    middle is none."""
    end = len(samples) if end is None else end
    edges = []
    side = 0  # -1 in the low half, +1 in the high half, 0 not yet in either
    candidate = None
    for i in range(max(first, 1), end):
        before, now = samples[i - 1], samples[i]
        if (before < 0 <= now) or (before >= 0 > now):
            candidate = i - 1 + (-before) / (now - before)
        if now > loud and side < 0 or now < -loud and side > 0:
            edges.append((candidate, now > 0))
        if now > loud:
            side = 1
        elif now < -loud:
            side = -1
    return edges


def rising_edges(edges):
    """The moments of the rising ones among `edges`."""
    return [moment for moment, rising in edges if rising]


def pitch_hz(rising_moments, rate_hz):
    """The mean pitch over rising edges a period apart, and the periods it was taken over."""
    periods = len(rising_moments) - 1
    return periods * rate_hz / (rising_moments[-1] - rising_moments[0]), periods
