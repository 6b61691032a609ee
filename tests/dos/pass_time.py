#!/usr/bin/env python3
"""Prints how long one busy-wait pass of TONES.COM takes in DOSBox: a figure,
not a test.

    pass_time.py --com TONES.COM --runner RUNNER.COM [--cycles 3000 ...]

Each run plays two tones: a short first one (DOSBox drops the first ~28 ms
of speaker sound in a session), then one of PASSES passes at another pitch,
whose length in the wave capture over PASSES is the time of one pass.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as harness  # noqa: E402

PASSES = 400000


def pass_time_s(com, runner, cycles):
    with harness.DosBox(com, runner, cycles=cycles, timeout_s=300) as box:
        box.start_wave_capture()
        box.type_text(f"440\n50000\n1000\n{PASSES}")
        box.keys("Next")
        # The tones play while we wait; Esc is typed ahead for the next form.
        box.keys("Escape")
        result = box.wait_for_exit()
    tones = harness.find_tones(result.samples, result.rate)
    if len(tones) != 2:
        raise harness.HarnessError(f"expected two tones, heard {tones}")
    # Edge to edge misses at most one period of the square wave.
    return tones[1].duration_s / PASSES, tones[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--cycles", type=int, nargs="+", default=[harness.DEFAULT_CYCLES])
    args = parser.parse_args()
    for cycles in args.cycles:
        seconds, tone = pass_time_s(args.com, args.runner, cycles)
        print(f"cycles=fixed {cycles}: {seconds * 1e6:.3f} us a pass "
              f"({PASSES} passes, {tone}); {seconds * 100000:.3f} s per 100000 passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
